#pragma once
// Small helpers the SIP card's parts share: the stack's text and address types as strings, the
// card's log line, and a steady millisecond clock for its timeouts.
#include <cstdint>
#include <string>

struct pl;
struct sa;

namespace zadiz::sip {

std::string PlText(const struct pl &p);
// "ip:port", an IPv6 address in brackets; "" when unset.
std::string SaText(const struct sa *sa);
// The address alone, without brackets or port; "" when unset.
std::string SaHost(const struct sa *sa);
// text with control bytes (ESC, BEL, CR, LF, ...) written as \xNN, for a log line or a console.
std::string Printable(const std::string &text);
// The card's log sink: the main log (level-gated), with control bytes neutralised, since a SIP
// line may quote what a peer sent.
void WriteSipLog(const char *text);
bool EqualNoCase(const std::string &a, const char *b);
int64_t NowMs();

}  // namespace zadiz::sip
