#pragma once
// TagNameConfCtrl: the registry of named conference rooms shared by all lines. The first line
// that joins a name creates the room, the last one to leave closes it. The media work (create,
// join, leave, close, recording, playing) is done by the joining line's call object; the
// registry keeps the sessions and handles that work returns.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class TagZsCall;

struct TagMeetCh {
  int32_t session = 0;  // the member call's named-conference session
  int32_t listen = 0;
  int32_t recHandle = 0;  // line recording, 0 when none
  uint32_t recStart = 0;  // tick when the line recording started
};

struct TagMeetRoom {
  std::string name;
  int32_t session = 0;
  int32_t recHandle = 0;   // room recording, 0 when none
  int32_t playHandle = 0;  // room playing, 0 when none
  int32_t sipFlag = 1;
  std::map<int, TagMeetCh> members;  // line number -> member
};

class TagNameConfCtrl {
public:
  // Joins call's line to room, creating the room first when needed: the member count, -2 when
  // the room could not be created, -3 when joining failed.
  int CreateConfRoom(TagZsCall &call, const std::string &room, int listen);
  // Leaves whatever room call's line is in: the room's session, 0 when it was in none.
  int ExitNameConf(TagZsCall &call);
  // Member count of room (0 when unknown); members, when given, receive line -> listen flag.
  int MemberCount(const std::string &room, std::map<int, int> *members);
  // 1 with the room of line, its session and the line's listen flag; 0 when in no room.
  int Membership(int line, int &session, int &listen, std::string &room);
  // Room recording: the handle; -1 unknown room, -2 already recording, -3 failed.
  int RoomRecord(TagZsCall &call, const std::string &room, const char *file);
  // Room playing, waiting for its end with wait set: the handle; -1, -2, -3 as for recording.
  int RoomPlay(TagZsCall &call, const std::string &room, const char *file, int wait);
  // Line recording: 0 started or no file; elapsed ms when one runs; -1 unknown, -3 failed.
  int LineRecord(TagZsCall &call, const std::string &room, int line, const char *file);
  size_t RoomCount();

private:
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<TagMeetRoom>> rooms_;
};
