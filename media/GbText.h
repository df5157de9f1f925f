#pragma once
// Text for the tables that are indexed by GB2312 position (the fax fonts, the syllable
// library's pronunciation table).
#include <string>
#include <string_view>

// text in charset (an iconv name: "UTF-8", "GBK", ...) as GB2312 bytes. A character GB2312 does
// not have, or an undecodable byte, becomes '?'. Text in a charset iconv does not know is taken
// to be GB2312 already.
std::string ToGb2312(std::string_view text, const std::string &charset);

// The same between any two charsets iconv knows; text is returned unchanged when it does not
// know one of them.
std::string ConvertCharset(std::string_view text, const std::string &from, const std::string &to);
