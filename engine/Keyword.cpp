/*
 * Builds one shared keyword table and matches the start of statement text against it. The
 * constructor copies the static rows up to the empty-name sentinel, fills each row's name length
 * and index, its position in the list, and maps every name to that index; Instance builds this
 * once on first use as a function-local static. Row names carry their trailing '(' or ';' where
 * they have one, so "if(" and "if" are different keys. RecognizeKeyword scans a statement into at
 * most three words, assembles a candidate such as "if(" or "else if(", looks it up and reports
 * where the remainder begins, while FindBuiltin restricts lookups to rows at or after
 * KW_FIRST_BUILTIN.
 */
#include "engine/Keyword.h"

#include <cstring>

namespace {

// Rows in index order, ending with the empty row. Name length and index are filled at build.
const TagKeywordRow kKeywordRows[] = {
    {"else if(", 'E', KWC_ENGINE, 1, 0, 0},                     // 0
    {"if(", 'i', KWC_ENGINE, 1, 0, 0},                          // 1
    {"else", 'e', KWC_ENGINE, -1, 0, 0},                        // 2
    {"{", '{', KWC_ENGINE, -1, 0, 0},                           // 3
    {"}", '}', KWC_ENGINE, -1, 0, 0},                           // 4
    {"while(", 'w', KWC_ENGINE, 1, 0, 0},                       // 5
    {"switch(", 's', KWC_ENGINE, 1, 0, 0},                      // 6
    {"case(", 'c', KWC_ENGINE, 1, 0, 0},                        // 7
    {"default(", 'd', KWC_ENGINE, 0, 0, 0},                     // 8
    {"break;", 'b', KWC_ENGINE, -1, 0, 0},                      // 9
    {"continue;", 'o', KWC_ENGINE, -1, 0, 0},                   // 10
    {"Close(", 'x', KWC_ENGINE, 0, 0, 0},                       // 11
    {"function", 'f', KWC_ENGINE, -1, 0, 0},                    // 12
    {"return(", 'r', KWC_ENGINE, 1, 0, 0},                      // 13
    {"#include", 'g', KWC_ENGINE, -1, 0, 0},                    // 14
    {"for(", 'w', KWC_ENGINE, 3, 0, 0},                         // 15
    {"const", 'n', KWC_ENGINE, -1, 0, 0},                       // 16
    {"IsSysQuit(", 'g', KWC_ENGINE, 1, 0, 0},                   // 17
    {"Exit(", 'g', KWC_ENGINE, 1, 0, 0},                        // 18
    {"OnDisconn(", 'g', KWC_ENGINE, 0, 0, 0},                   // 19
    {"OnSysQuit(", 'g', KWC_ENGINE, 0, 0, 0},                   // 20
    {"Assert(", 'g', KWC_ENGINE, 1, 0, 0},                      // 21
    {"StartTimer(", 'g', KWC_ENGINE, 2, 0, 0},                  // 22
    {"StopTimer(", 'g', KWC_ENGINE, 1, 0, 0},                   // 23
    {"Type(", 'g', KWC_STRINGS, 2, 0, 0},                       // 24
    {"Int(", 'g', KWC_STRINGS, 2, 0, 0},                        // 25
    {"Float(", 'v', KWC_STRINGS, 2, 0, 0},                      // 26
    {"Str(", 'v', KWC_STRINGS, 4, 0, 0},                        // 27
    {"Strlen(", 'g', KWC_STRINGS, 2, 0, 0},                     // 28
    {"Substr(", 'v', KWC_STRINGS, 4, 0, 0},                     // 29
    {"Datetime(", 'g', KWC_STRINGS, 5, 0, 0},                   // 30
    {"GetTick(", 'g', KWC_STRINGS, 1, 0, 0},                    // 31
    {"AfterDaysDate(", 'g', KWC_STRINGS, 3, 0, 0},              // 32
    {"Trim(", 'g', KWC_STRINGS, 1, 0, 0},                       // 33
    {"Asc(", 'g', KWC_STRINGS, 3, 0, 0},                        // 34
    {"Chr(", 'v', KWC_STRINGS, 2, 0, 0},                        // 35
    {"Replstr(", 'g', KWC_STRINGS, 4, 0, 0},                    // 36
    {"Repeatstr(", 'g', KWC_STRINGS, 3, 0, 0},                  // 37
    {"Strstr(", 'g', KWC_STRINGS, 3, 0, 0},                     // 38
    {"StrstrEx(", 'g', KWC_STRINGS, 4, 0, 0},                   // 39
    {"Strcmp(", 'g', KWC_STRINGS, 4, 0, 0},                     // 40
    {"Len(", 'g', KWC_STRINGS, 2, 0, 0},                        // 41
    {"GetMapItem(", 'g', KWC_STRINGS, 4, 0, 0},                 // 42
    {"Rand(", 'g', KWC_STRINGS, 1, 0, 0},                       // 43
    {"AnlyStr(", 'g', KWC_STRINGS, 3, 0, 0},                    // 44
    {"Eval(", 'R', KWC_STRINGS, 1, 0, 0},                       // 45
    {"StrToUnicode(", 'g', KWC_STRINGS, 3, 0, 0},               // 46
    {"UnicodeToStr(", 'g', KWC_STRINGS, 3, 0, 0},               // 47
    {"Hex(", 'g', KWC_STRINGS, 3, 0, 0},                        // 48
    {"Upper(", 'g', KWC_STRINGS, 1, 0, 0},                      // 49
    {"Lower(", 'g', KWC_STRINGS, 1, 0, 0},                      // 50
    {"Time(", 'g', KWC_STRINGS, 0, 0, 0},                       // 51
    {"GetDateStr(", 'g', KWC_STRINGS, 4, 0, 0},                 // 52
    {"MakeTime(", 'g', KWC_STRINGS, 6, 0, 0},                   // 53
    {"Ereg(", 'g', KWC_STRINGS, 4, 0, 0},                       // 54
    {"EregRepl(", 'g', KWC_STRINGS, 4, 0, 0},                   // 55
    {"EregSplit(", 'g', KWC_STRINGS, 3, 0, 0},                  // 56
    {"DbOpen(", 'g', KWC_DATABASE, 6, 0, 0},                    // 57
    {"DbExec(", 'g', KWC_DATABASE, 2, 0, 0},                    // 58
    {"DbRows(", 'g', KWC_DATABASE, 2, 0, 0},                    // 59
    {"DbGetField(", 'g', KWC_DATABASE, 4, 0, 0},                // 60
    {"DbSetField(", 'g', KWC_DATABASE, 4, 0, 0},                // 61
    {"DbClose(", 'g', KWC_DATABASE, 1, 0, 0},                   // 62
    {"DbCloseAll(", 'g', KWC_DATABASE, 0, 0, 0},                // 63
    {"DbSetDebug(", 'g', KWC_DATABASE, 2, 0, 0},                // 64
    {"DbExecMap(", 'g', KWC_DATABASE, 5, 0, 0},                 // 65
    {"SelectLan(", 'g', KWC_LINE_SETTINGS, 1, 0, 0},            // 66
    {"SetSndDir(", 'g', KWC_LINE_SETTINGS, 3, 0, 0},            // 67
    {"SetBreak(", 'g', KWC_LINE_SETTINGS, 1, 0, 0},             // 68
    {"SetEndKey(", 'g', KWC_LINE_SETTINGS, 1, 0, 0},            // 69
    {"SetKeyTime(", 'g', KWC_LINE_SETTINGS, 1, 0, 0},           // 70
    {"SetTimeoutVoc(", 'g', KWC_LINE_SETTINGS, 1, 0, 0},        // 71
    {"SetNobkringAns(", 'g', KWC_LINE_SETTINGS, 1, 0, 0},       // 72
    {"SetVolume(", 'g', KWC_LINE_SETTINGS, 2, 0, 0},            // 73
    {"SetBusyPara(", 'g', KWC_LINE_SETTINGS, 3, 0, 0},          // 74
    {"SetRingbackPara(", 'g', KWC_LINE_SETTINGS, 3, 0, 0},      // 75
    {"SetSignalFreqPara(", 'g', KWC_LINE_SETTINGS, 3, 0, 0},    // 76
    {"SetSndExt(", 'g', KWC_LINE_SETTINGS, 1, 0, 0},            // 77
    {"SetPlayToFile(", 'g', KWC_LINE_SETTINGS, 1, 0, 0},        // 78
    {"SetDispKeys(", 'g', KWC_LINE_SETTINGS, 1, 0, 0},          // 79
    {"SetCallerId(", 'g', KWC_LINE_SETTINGS, 1, 0, 0},          // 80
    {"SetFirstCalleeId(", 'g', KWC_LINE_SETTINGS, 2, 0, 0},     // 81
    {"SetSubAddr(", 'g', KWC_LINE_SETTINGS, 2, 0, 0},           // 82
    {"SetCharge(", 'g', KWC_LINE_SETTINGS, 1, 0, 0},            // 83
    {"GetCurSndDir(", 'g', KWC_LINE_SETTINGS, 2, 0, 0},         // 84
    {"SetHangupCause(", 'g', KWC_LINE_SETTINGS, 1, 0, 0},       // 85
    {"SetCallType(", 'g', KWC_LINE_SETTINGS, 1, 0, 0},          // 86
    {"SetRecPos(", 'g', KWC_LINE_SETTINGS, 1, 0, 0},            // 87
    {"LoadVocFile(", 'g', KWC_VOICE_CALL, 2, 0, 0},             // 88
    {"UnloadVocFile(", 'g', KWC_VOICE_CALL, 2, 0, 0},           // 89
    {"Play(", 'g', KWC_VOICE_CALL, 1, 0, 0},                    // 90
    {"Record(", 'g', KWC_VOICE_CALL, 2, 0, 0},                  // 91
    {"WaitRing(", 'g', KWC_VOICE_CALL, 1, 0, 0},                // 92
    {"IsRings(", 'g', KWC_VOICE_CALL, 1, 0, 0},                 // 93
    {"IsRinging(", 'g', KWC_VOICE_CALL, 2, 0, 0},               // 94
    {"Answer(", 'g', KWC_VOICE_CALL, 1, 0, 0},                  // 95
    {"GetKeys(", 'g', KWC_VOICE_CALL, 3, 0, 0},                 // 96
    {"SetKeys(", 'g', KWC_VOICE_CALL, 1, 0, 0},                 // 97
    {"SetStarToPoint(", 'g', KWC_VOICE_CALL, 1, 0, 0},          // 98
    {"OutCall(", 'g', KWC_VOICE_CALL, 1, 0, 0},                 // 99
    {"CheckDial(", 'g', KWC_VOICE_CALL, 0, 0, 0},               // 100
    {"Dial(", 'g', KWC_VOICE_CALL, 1, 0, 0},                    // 101
    {"SetTones(", 'g', KWC_VOICE_CALL, 10, 0, 0},               // 102
    {"ClearTones(", 'g', KWC_VOICE_CALL, 0, 0, 0},              // 103
    {"SetDialOn(", 'g', KWC_VOICE_CALL, 2, 0, 0},               // 104
    {"SetDialFailedTo(", 'g', KWC_VOICE_CALL, 1, 0, 0},         // 105
    {"Hangup(", 'g', KWC_VOICE_CALL, 0, 0, 0},                  // 106
    {"SipGetDestAddr(", 'g', KWC_VOICE_CALL, 2, 0, 0},          // 107
    {"SipGetAccAddr(", 'g', KWC_VOICE_CALL, 4, 0, 0},           // 108
    {"SipGetPeerMsg(", 'g', KWC_VOICE_CALL, 2, 0, 0},           // 109
    {"SipSetDialRoute(", 'g', KWC_VOICE_CALL, 2, 0, 0},         // 110
    {"SipSetRtpAddr(", 'g', KWC_VOICE_CALL, 3, 0, 0},           // 111
    {"SipGetRtpCount(", 'g', KWC_VOICE_CALL, 2, 0, 0},          // 112
    {"SetOnSipGetAccPwd(", 'g', KWC_VOICE_CALL, 1, 0, 0},       // 113
    {"SetOnSipGetAccPwdIp(", 'g', KWC_VOICE_CALL, 1, 0, 0},     // 114
    {"SetOnSipRegisterNotify(", 'g', KWC_VOICE_CALL, 1, 0, 0},  // 115
    {"ImSend(", 'g', KWC_VOICE_CALL, 3, 0, 0},                  // 116
    {"ImTest(", 'g', KWC_VOICE_CALL, 0, 0, 0},                  // 117
    {"ImRead(", 'g', KWC_VOICE_CALL, 4, 0, 0},                  // 118
    {"ImRecv(", 'g', KWC_VOICE_CALL, 2, 0, 0},                  // 119
    {"ImMsgGetField(", 'v', KWC_VOICE_CALL, 3, 0, 0},           // 120
    {"ImMakeAns(", 'g', KWC_VOICE_CALL, 6, 0, 0},               // 121
    {"ImMsgFree(", 'g', KWC_VOICE_CALL, 1, 0, 0},               // 122
    {"ImMakeReq(", 'g', KWC_VOICE_CALL, 9, 0, 0},               // 123
    {"ImFileSend(", 'g', KWC_VOICE_CALL, 6, 0, 0},              // 124
    {"ImFileRecv(", 'g', KWC_VOICE_CALL, 9, 0, 0},              // 125
    {"ImFileCheck(", 'g', KWC_VOICE_CALL, 3, 0, 0},             // 126
    {"ImFileEnd(", 'g', KWC_VOICE_CALL, 1, 0, 0},               // 127
    {"ImFileProcAnswer(", 'g', KWC_VOICE_CALL, 1, 0, 0},        // 128
    {"JoinConf(", 'g', KWC_VOICE_CALL, 2, 0, 0},                // 129
    {"ExitConf(", 'g', KWC_VOICE_CALL, 0, 0, 0},                // 130
    {"GetConfNum(", 'g', KWC_VOICE_CALL, 2, 0, 0},              // 131
    {"IsInConf(", 'g', KWC_VOICE_CALL, 3, 0, 0},                // 132
    {"RecConf(", 'g', KWC_VOICE_CALL, 2, 0, 0},                 // 133
    {"RecConfCh(", 'g', KWC_VOICE_CALL, 3, 0, 0},               // 134
    {"PlayConf(", 'g', KWC_VOICE_CALL, 3, 0, 0},                // 135
    {"SipProxyRecv(", 'g', KWC_VOICE_CALL, 4, 0, 0},            // 136
    {"SipProxyGetField(", 'v', KWC_MESSAGES_ACD, 3, 0, 0},      // 137
    {"SipProxyAddField(", 'g', KWC_VOICE_CALL, 4, 0, 0},        // 138
    {"SipProxyRemoveField(", 'g', KWC_VOICE_CALL, 2, 0, 0},     // 139
    {"SipProxySend(", 'g', KWC_VOICE_CALL, 2, 0, 0},            // 140
    {"SipProxySendEx(", 'g', KWC_VOICE_CALL, 3, 0, 0},          // 141
    {"SipProxyDirAns(", 'g', KWC_VOICE_CALL, 3, 0, 0},          // 142
    {"SipProxySendKeepAlives(", 'g', KWC_VOICE_CALL, 2, 0, 0},  // 143
    {"SipUnregisterSpecUser(", 'g', KWC_VOICE_CALL, 1, 0, 0},   // 144
    {"PlayNumber(", 'g', KWC_VOICE_CALL, 2, 0, 0},              // 145
    {"TrimVocFile(", 'g', KWC_VOICE_CALL, 1, 0, 0},             // 146
    {"MixVocFile(", 'g', KWC_VOICE_CALL, 6, 0, 0},              // 147
    {"Sleep(", 'g', KWC_VOICE_CALL, 1, 0, 0},                   // 148
    {"SetFaxLocalId(", 'g', KWC_VOICE_CALL, 1, 0, 0},           // 149
    {"GetFaxResource(", 'g', KWC_VOICE_CALL, 2, 0, 0},          // 150
    {"SendFax(", 'g', KWC_VOICE_CALL, 1, 0, 0},                 // 151
    {"RecvFax(", 'g', KWC_VOICE_CALL, 1, 0, 0},                 // 152
    {"Txt2FaxFile(", 'g', KWC_VOICE_CALL, 3, 0, 0},             // 153
    {"StartLoopPlay(", 'g', KWC_VOICE_CALL, 1, 0, 0},           // 154
    {"ReLoopPlay(", 'g', KWC_VOICE_CALL, 0, 0, 0},              // 155
    {"Stop(", 'g', KWC_VOICE_CALL, 0, 0, 0},                    // 156
    {"PcPlay(", 'g', KWC_VOICE_CALL, 2, 0, 0},                  // 157
    {"ClearKeys(", 'g', KWC_VOICE_CALL, 0, 0, 0},               // 158
    {"KeysLen(", 'g', KWC_VOICE_CALL, 1, 0, 0},                 // 159
    {"IsPcPlayEnd(", 'g', KWC_VOICE_CALL, 1, 0, 0},             // 160
    {"SetTtsPara(", 'g', KWC_VOICE_CALL, 3, 0, 0},              // 161
    {"TxtSpeak(", 'g', KWC_VOICE_CALL, 3, 0, 0},                // 162
    {"PcTxtSpeak(", 'g', KWC_VOICE_CALL, 3, 0, 0},              // 163
    {"TxtSpeakToFile(", 'g', KWC_VOICE_CALL, 4, 0, 0},          // 164
    {"EnableLineSpeaker(", 'g', KWC_VOICE_CALL, 1, 0, 0},       // 165
    {"OpenLine(", 'g', KWC_VOICE_CALL, 0, 0, 0},                // 166
    {"CloseLine(", 'g', KWC_VOICE_CALL, 0, 0, 0},               // 167
    {"StartRecord(", 'g', KWC_VOICE_CALL, 2, 0, 0},             // 168
    {"GetCallerId(", 'g', KWC_VOICE_CALL, 1, 0, 0},             // 169
    {"GetCalleeId(", 'g', KWC_VOICE_CALL, 1, 0, 0},             // 170
    {"GetFirstCalleeId(", 'g', KWC_VOICE_CALL, 1, 0, 0},        // 171
    {"LinkTo(", 'g', KWC_VOICE_CALL, 2, 0, 0},                  // 172
    {"ListenTo(", 'g', KWC_VOICE_CALL, 2, 0, 0},                // 173
    {"UnlinkTo(", 'g', KWC_VOICE_CALL, 2, 0, 0},                // 174
    {"UnlinkAll(", 'g', KWC_VOICE_CALL, 0, 0, 0},               // 175
    {"GetLinkList(", 'g', KWC_VOICE_CALL, 3, 0, 0},             // 176
    {"MakeRing(", 'g', KWC_VOICE_CALL, 1, 0, 0},                // 177
    {"GetHookState(", 'g', KWC_VOICE_CALL, 0, 0, 0},            // 178
    {"TransferTo(", 'g', KWC_VOICE_CALL, 1, 0, 0},              // 179
    {"TcpOpen(", 'g', KWC_NETWORK, 4, 0, 0},                    // 180
    {"TcpClose(", 'g', KWC_NETWORK, 1, 0, 0},                   // 181
    {"TcpCloseAll(", 'g', KWC_NETWORK, 0, 0, 0},                // 182
    {"TcpWrite(", 'g', KWC_NETWORK, 4, 0, 0},                   // 183
    {"TcpTest(", 'g', KWC_NETWORK, 2, 0, 0},                    // 184
    {"TcpRead(", 'g', KWC_NETWORK, 3, 0, 0},                    // 185
    {"Http(", 'g', KWC_NETWORK, 6, 0, 0},                       // 186
    {"HttpServerOpen(", 'g', KWC_NETWORK, 1, 0, 0},             // 187
    {"HttpServerRecv(", 'g', KWC_NETWORK, 4, 0, 0},             // 188
    {"HttpServerSend(", 'g', KWC_NETWORK, 3, 0, 0},             // 189
    {"HttpServerClose(", 'g', KWC_NETWORK, 1, 0, 0},            // 190
    {"TcpServer(", 'g', KWC_NETWORK, 3, 0, 0},                  // 191
    {"TcpAccept(", 'g', KWC_NETWORK, 3, 0, 0},                  // 192
    {"IntToNetstr(", 'g', KWC_NETWORK, 3, 0, 0},                // 193
    {"NetstrToInt(", 'g', KWC_NETWORK, 4, 0, 0},                // 194
    {"UdpOpen(", 'g', KWC_NETWORK, 1, 0, 0},                    // 195
    {"UdpClose(", 'g', KWC_NETWORK, 1, 0, 0},                   // 196
    {"UdpSend(", 'g', KWC_NETWORK, 4, 0, 0},                    // 197
    {"UdpRecv(", 'g', KWC_NETWORK, 4, 0, 0},                    // 198
    {"UdpTest(", 'g', KWC_NETWORK, 1, 0, 0},                    // 199
    {"PcGetKeys(", 'g', KWC_PC_CONSOLE, 3, 0, 0},               // 200
    {"PcPlayNumber(", 'g', KWC_PC_CONSOLE, 2, 0, 0},            // 201
    {"DispInfo(", 'g', KWC_PC_CONSOLE, 2, 0, 0},                // 202
    {"SetDispColor(", 'g', KWC_PC_CONSOLE, 2, 0, 0},            // 203
    {"PcSetKeys(", 'g', KWC_PC_CONSOLE, 2, 0, 0},               // 204
    {"TextFileAppend(", 'g', KWC_FILES_SYSTEM, 3, 0, 0},        // 205
    {"TextFileClose(", 'g', KWC_FILES_SYSTEM, 1, 0, 0},         // 206
    {"FileMove(", 'g', KWC_FILES_SYSTEM, 2, 0, 0},              // 207
    {"FileCopy(", 'g', KWC_FILES_SYSTEM, 2, 0, 0},              // 208
    {"FileLenTime(", 'g', KWC_FILES_SYSTEM, 3, 0, 0},           // 209
    {"IsDirExist(", 'g', KWC_FILES_SYSTEM, 2, 0, 0},            // 210
    {"MakeDir(", 'g', KWC_FILES_SYSTEM, 1, 0, 0},               // 211
    {"RemoveDir(", 'g', KWC_FILES_SYSTEM, 1, 0, 0},             // 212
    {"GetCurWorkDir(", 'g', KWC_FILES_SYSTEM, 1, 0, 0},         // 213
    {"SetCurWorkDir(", 'g', KWC_FILES_SYSTEM, 1, 0, 0},         // 214
    {"Exec(", 'g', KWC_FILES_SYSTEM, 3, 0, 0},                  // 215
    {"DllLoad(", 'g', KWC_FILES_SYSTEM, 2, 0, 0},               // 216
    {"DllFunction(", 'g', KWC_FILES_SYSTEM, 3, 0, 0},           // 217
    {"DllFree(", 'g', KWC_FILES_SYSTEM, 1, 0, 0},               // 218
    {"DllFreeAll(", 'g', KWC_FILES_SYSTEM, 0, 0, 0},            // 219
    {"RunZss(", 'g', KWC_FILES_SYSTEM, 1, 0, 0},                // 220
    {"SetRunZssEnvt(", 'g', KWC_FILES_SYSTEM, 1, 0, 0},         // 221
    {"RunLine(", 'g', KWC_FILES_SYSTEM, 1, 0, 0},               // 222
    {"FileOpen(", 'g', KWC_FILES_SYSTEM, 3, 0, 0},              // 223
    {"FileClose(", 'g', KWC_FILES_SYSTEM, 1, 0, 0},             // 224
    {"FileCloseAll(", 'g', KWC_FILES_SYSTEM, 0, 0, 0},          // 225
    {"FileRead(", 'g', KWC_FILES_SYSTEM, 3, 0, 0},              // 226
    {"FileReadLine(", 'g', KWC_FILES_SYSTEM, 2, 0, 0},          // 227
    {"FileReadLines(", 'g', KWC_FILES_SYSTEM, 2, 0, 0},         // 228
    {"FileMapLines(", 'g', KWC_FILES_SYSTEM, 2, 0, 0},          // 229
    {"FileSeek(", 'g', KWC_FILES_SYSTEM, 2, 0, 0},              // 230
    {"FileWrite(", 'g', KWC_FILES_SYSTEM, 2, 0, 0},             // 231
    {"GetDiskSpace(", 'g', KWC_FILES_SYSTEM, 3, 0, 0},          // 232
    {"GetMemInfo(", 'g', KWC_FILES_SYSTEM, 4, 0, 0},            // 233
    {"GetFileList(", 'g', KWC_FILES_SYSTEM, 4, 0, 0},           // 234
    {"SendMsg(", 'g', KWC_MESSAGES_ACD, 4, 0, 0},               // 235
    {"RecvMsg(", 'g', KWC_MESSAGES_ACD, 7, 0, 0},               // 236
    {"RecvMsgForType(", 'g', KWC_MESSAGES_ACD, 7, 0, 0},        // 237
    {"RecvMsgForField(", 'g', KWC_MESSAGES_ACD, 9, 0, 0},       // 238
    {"RecvMsgFor2Field(", 'g', KWC_MESSAGES_ACD, 12, 0, 0},     // 239
    {"ClearMsg(", 'g', KWC_MESSAGES_ACD, 2, 0, 0},              // 240
    {"ClearMsgFrom(", 'g', KWC_MESSAGES_ACD, 3, 0, 0},          // 241
    {"ClearMsgForType(", 'g', KWC_MESSAGES_ACD, 3, 0, 0},       // 242
    {"ClearMsgForField(", 'g', KWC_MESSAGES_ACD, 4, 0, 0},      // 243
    {"GetMsgNum(", 'g', KWC_MESSAGES_ACD, 3, 0, 0},             // 244
    {"GetMsgNumForType(", 'g', KWC_MESSAGES_ACD, 4, 0, 0},      // 245
    {"GetMsgNumForField(", 'g', KWC_MESSAGES_ACD, 5, 0, 0},     // 246
    {"SetMsgField(", 'g', KWC_MESSAGES_ACD, 2, 0, 0},           // 247
    {"GetMsgField(", 'g', KWC_MESSAGES_ACD, 2, 0, 0},           // 248
    {"GetMsgFieldVal(", 'v', KWC_MESSAGES_ACD, 1, 0, 0},        // 249
    {"CountMsg(", 'g', KWC_MESSAGES_ACD, 4, 0, 0},              // 250
    {"ReadMsg(", 'g', KWC_MESSAGES_ACD, 6, 0, 0},               // 251
    {"ReadMsgFor(", 'g', KWC_MESSAGES_ACD, 6, 0, 0},            // 252
    {"WriteMsg(", 'g', KWC_MESSAGES_ACD, 6, 0, 0},              // 253
    {"SetMsgOrderBy(", 'g', KWC_MESSAGES_ACD, 4, 0, 0},         // 254
    {"AcdListSend(", 'g', KWC_MESSAGES_ACD, 2, 0, 0},           // 255
    {"AcdListRead(", 'g', KWC_MESSAGES_ACD, 0, 0, 0},           // 256
    {"AcdListWrite(", 'g', KWC_MESSAGES_ACD, 4, 0, 0},          // 257
    {"AcdListRecv(", 'g', KWC_MESSAGES_ACD, 2, 0, 0},           // 258
    {"AcdListClear(", 'g', KWC_MESSAGES_ACD, 2, 0, 0},          // 259
    {"AcdListNum(", 'g', KWC_MESSAGES_ACD, 1, 0, 0},            // 260
    {"GetShareMem(", 'g', KWC_SHARED_MEM, 3, 0, 0},             // 261
    {"SetShareMem(", 'g', KWC_SHARED_MEM, 3, 0, 0},             // 262
    {"ClearShareMem(", 'g', KWC_SHARED_MEM, 1, 0, 0},           // 263
    {"IncShareMem(", 'g', KWC_SHARED_MEM, 4, 0, 0},             // 264
    {"DecShareMem(", 'g', KWC_SHARED_MEM, 4, 0, 0},             // 265
    {"FindShareMem(", 'g', KWC_SHARED_MEM, 3, 0, 0},            // 266
    {"AccShareMem(", 'g', KWC_SHARED_MEM, 4, 0, 0},             // 267
    {"InterLineCall(", 'g', KWC_SHARED_MEM, 4, 0, 0},           // 268
    {"InterLineServer(", 'g', KWC_SHARED_MEM, 1, 0, 0},         // 269
    {"GetSysInfo(", 'g', KWC_FILES_SYSTEM, 1, 0, 0},            // 270
    {"GetSysInfoVal(", 'g', KWC_FILES_SYSTEM, 2, 0, 0},         // 271
    {"Print(", 'g', KWC_FILES_SYSTEM, 1, 0, 0},                 // 272
    {"SetPrintTo(", 'g', KWC_FILES_SYSTEM, 1, 0, 0},            // 273
    {"MspToZss(", 'g', KWC_FILES_SYSTEM, 3, 0, 0},              // 274
    {"SetMaxTalkTime(", 'g', KWC_FILES_SYSTEM, 1, 0, 0},        // 275
    {"GetSigRawData(", 'g', KWC_VOICE_CALL, 1, 0, 0},           // 276
    {"SetSigRawData(", 'g', KWC_VOICE_CALL, 2, 0, 0},           // 277
    {"SetSigPara(", 'g', KWC_VOICE_CALL, 2, 0, 0},              // 278
    {"SipGetAccStat(", 'g', KWC_VOICE_CALL, 1, 0, 0},           // 279
    {"SendFskMsg(", 'g', KWC_VOICE_CALL, 3, 0, 0},              // 280
    {"RecvFskMsg(", 'g', KWC_VOICE_CALL, 3, 0, 0},              // 281
    {"DbExecP(", 'g', KWC_DATABASE, 3, 0, 0},                   // 282
    {"DbExecMapP(", 'g', KWC_DATABASE, 6, 0, 0},                // 283
    {"", 0, 0, 0, 0, 0},
};

// A word may start with '#' so that "#include" is one word; a '#' anywhere later is no word byte
// and makes RecognizeKeyword give up.
bool IsWordStart(unsigned char c) {
  return c == '_' || c == '#' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Digits may follow the first byte, so "Txt2FaxFile" stays one word, while a digit can never start
// one.
bool IsWordByte(unsigned char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A word is kept as a position in the scanned text rather than as a copy, and is read back with
// substr.
struct Word {
  // Offset of the word's first byte in the text.
  size_t start;
  // Byte count, including a '(' or ';' that the scan glued onto the word.
  size_t len;
};

}  // namespace

TagKeyword::TagKeyword() {
  // The loop stops at the first row whose name is empty, so that sentinel row is neither copied
  // nor counted.
  for (const TagKeywordRow *r = kKeywordRows; r->name[0] != 0; ++r) {
    TagKeywordRow row = *r;
    // strnlen is bounded by the name array, so even a name that fills the array without a
    // terminating NUL gets a length no larger than the array.
    row.nameLen = static_cast<int32_t>(strnlen(row.name, sizeof(row.name)));
    // Rows are appended in table order, so each row's index is its position in kKeywordRows, and
    // rows_[index] finds the row again.
    row.index = static_cast<int16_t>(rows_.size());
    rows_.push_back(row);
  }
  // count_ is the number of rows without the sentinel.
  count_ = static_cast<int>(rows_.size());
  // rows_ is complete before the map is filled, and the constructor changes it no further.
  map_.reserve(rows_.size());
  // Each key is a row's full name, trailing '(' or ';' included.
  for (const TagKeywordRow &row : rows_) map_.emplace(row.Name(), row.index);
}

const TagKeyword &TagKeyword::Instance() {
  // Initialization of a function-local static runs once even when several threads call at the same
  // time, and the table is const afterwards, so every later call only reads it.
  static const TagKeyword table;
  return table;
}

// The match is exact on the whole name: Find("Play(") gives the row named "Play(", while
// Find("Play") gives nullptr; the pointer refers into rows_ of the static table.
const TagKeywordRow *TagKeyword::Find(std::string_view name) const {
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : &rows_[it->second];
}

// Gives -1 for an unknown name and the row's position otherwise.
int TagKeyword::IndexOf(std::string_view name) const {
  auto it = map_.find(name);
  return it == map_.end() ? -1 : it->second;
}

// Words begin at IsWordStart bytes and continue over IsWordByte bytes, and blanks separate them; a
// '(' or ';' is glued to a word it touches, or else becomes a one-byte word, and ends the scan.
// For "if (a>1)" the words are "if" and "(", the candidate is "if(", and offset becomes 4, just
// past the '('.
const TagKeywordRow *RecognizeKeyword(std::string_view text, int *offset) {
  const TagKeyword &table = TagKeyword::Instance();
  // Only the first three words decide the candidate; more only matter as a count.
  Word words[3];
  // wordCount counts every word seen, including those past the three that are kept.
  int wordCount = 0;
  // inWord tells whether the previous byte belonged to a word.
  bool inWord = false;
  // If the loop runs off the end of the text, end stays at its size.
  size_t end = text.size();  // offset after the scan
  size_t i = 0;

  int cur = -1;  // slot of the word being collected, -1 beyond the third
  // A new word starts one byte long because its first byte is already part of it; from the fourth
  // word on, cur is -1 and the word's bytes are not tracked.
  auto addWord = [&](size_t start) {
    cur = wordCount < 3 ? wordCount : -1;
    if (cur >= 0) words[cur] = Word{start, 1};
    ++wordCount;
  };
  auto wordIs = [&](int w, std::string_view s) {
    // A word outside the three kept never matches; in "a b c(" the third word is "c(", so
    // wordIs(2, "(") is false.
    return w < wordCount && w < 3 && text.substr(words[w].start, words[w].len) == s;
  };

  // Each byte either extends a word, starts one, ends one, or ends the scan; a byte with no rule
  // makes the whole text unrecognized.
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Continuing a word; from the fourth word on only the byte is passed over.
    if (inWord && IsWordByte(c)) {
      if (cur >= 0) ++words[cur].len;
      continue;
    }
    // A word starts only at a letter, '_' or '#'.
    if (!inWord && IsWordStart(c)) {
      addWord(i);
      inWord = true;
      continue;
    }
    if (c == ' ' || c == '\t') {
      // "const" or "function" as the first and only word, followed by a blank, ends the scan at
      // once, with offset at that blank and only that single word looked up.
      if (inWord && wordCount == 1 && (wordIs(0, "const") || wordIs(0, "function"))) {
        if (offset) *offset = static_cast<int>(i);
        return table.Find(text.substr(words[0].start, words[0].len));
      }
      // Any other blank just ends the current word, and several blanks in a row change nothing
      // further.
      inWord = false;
      continue;
    }
    if (c == '(' || c == ';') {
      // A '(' or ';' touching a word becomes its last byte, so "while(" or "break;" is one word.
      if (inWord) {
        if (cur >= 0) ++words[cur].len;
      } else {
        // After a blank it is a word of its own, as in "if (" or "break ;".
        addWord(i);
      }
      // The remainder of the statement starts just after the '(' or ';'.
      end = i + 1;
      break;
    }
    if (c == '{' || c == '}') {
      // A brace returns its row at once, with offset just past the brace.
      if (offset) *offset = static_cast<int>(i + 1);
      return &table.Row(c == '{' ? KW_LBRACE : KW_RBRACE);
    }
    if (c == '"' || c == '<') {
      // A quote or '<' ends the scan without being consumed, so for #include "x.h" the word is
      // "#include" and offset points at the quote.
      end = i;
      break;
    }
    if (c == '\r' || c == '\n') {
      // A line end ends the scan, with offset just after that one byte.
      end = i + 1;
      break;
    }
    return nullptr;  // operator, digit at a word start, '#' inside a word, non-ASCII byte
  }
  // Text holding nothing, or only blanks, has no candidate.
  if (wordCount == 0) return nullptr;

  // Longest candidate: "else" + ' ' + word + "(", each word at most a row name long.
  char candidate[sizeof(TagKeywordRow::name) * 3];
  // len counts the bytes of candidate in use.
  size_t len = 0;
  auto append = [&](std::string_view s) {
    // A candidate that does not fit cannot equal any row name, since each name fits one row's
    // array, so the lookup is given up instead of truncating.
    if (len + s.size() > sizeof(candidate)) return false;
    memcpy(candidate + len, s.data(), s.size());
    len += s.size();
    return true;
  };
  // Only valid for w below both 3 and wordCount, which each caller below checks first.
  auto word = [&](int w) { return text.substr(words[w].start, words[w].len); };

  bool ok;
  // "else" joins its second word with one blank: "else if(x)" gives "else if(" with offset 8, and
  // "else if (x)" reaches the same candidate below, with offset 9.
  if (wordCount >= 2 && wordIs(0, "else")) {
    ok = append("else ") && append(word(1));
    // The '(' is added only when the third word is exactly "(", as in "else if (".
    if (ok && wordCount == 3 && wordIs(2, "(")) ok = append("(");
  } else if (wordCount == 2 && (wordIs(1, "(") || wordIs(1, ";"))) {
    // Two words whose second is a lone "(" or ";" close up, so "if (" becomes "if(" and "break ;"
    // becomes "break;".
    ok = append(word(0)) && append(word(1));
  } else {
    // Otherwise only the first word counts: "else" alone stays "else", "Hangup(" is already
    // complete, and for three or more words not starting with "else" the rest are ignored.
    ok = append(word(0));
  }
  if (!ok) return nullptr;
  const TagKeywordRow *row = table.Find(std::string_view(candidate, len));
  // On this path offset is written only when a row matched, so a failed recognition leaves the
  // caller's value alone.
  if (row && offset) *offset = static_cast<int>(end);
  return row;
}

// The lookup is exact, so the name must include its '('; rows whose index is below
// KW_FIRST_BUILTIN give nullptr even when the name matches.
const TagKeywordRow *FindBuiltin(std::string_view nameWithParen) {
  const TagKeywordRow *row = TagKeyword::Instance().Find(nameWithParen);
  return (row && row->index >= KW_FIRST_BUILTIN) ? row : nullptr;
}
