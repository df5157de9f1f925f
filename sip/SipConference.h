#pragma once
// Conference rooms of SIP lines, mixed by the platform on the endpoint's 20 ms frame clock, and
// the recordings that run beside a call (a line's StartRecord, a room's mix, one member's
// voice). Each member hears the sum of the other talking members and of a file played into the
// room; listen-only members hear the room but are not heard. The mix costs one pass over the
// members per frame: the room's sum is formed once and each member's own voice taken out of it.
//
// Script threads change rooms through the endpoint's job queue, so the rooms, members and
// buffers below belong to the endpoint thread alone; what a script waits on (a play's end, a
// recording's file) is atomic or the recorder's.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sip/SipEndpoint.h"

class SipRecorder;
class SipRecording;

// The SIP flag of a room mixed here: rooms of other line types are not joined by SIP lines.
constexpr int kSipRoomFlag = 2;
// Room sessions, member sessions (this plus the channel) and handles of rooms mixed here start
// at this value, out of the range of the board's numbers, so that neither side takes the
// other's number for its own.
constexpr int kSipConfBase = 1 << 30;

// Mixes one frame of n members. in[k] is what member k said, talks[k] whether it is heard,
// extra (may be null) a sound everybody hears. out[k] receives what member k hears: the sum of
// extra and every talking member but k itself, clipped to 16 bits. room (may be null) receives
// the whole sum, clipped: what a recording of the room holds.
void MixConferenceFrame(size_t n, const int16_t *const *in, const bool *talks, int16_t *const *out,
                        const int16_t *extra, int16_t *room);

class SipConference {
public:
  explicit SipConference(SipEndpoint &ep);
  ~SipConference();
  SipConference(const SipConference &) = delete;
  SipConference &operator=(const SipConference &) = delete;

  // --- the frame clock (endpoint thread) ---
  // A line's received frame (silence when nothing arrived).
  void Received(int ch, const int16_t *pcm, size_t n);
  // Once per frame, after every line's frame was received: mixes each room.
  void Mix();
  // Adds what line ch hears from its room to the frame it sends.
  void Sending(int ch, int *frame);
  // The line's call ended: its own recording ends with it.
  void CallEnded(int ch);

  // --- rooms (script threads) ---
  // A new empty room: its session (> 0), or -1.
  int CreateRoom();
  // Line ch becomes a member of session (leaving any other room): 0, or -1 for an unknown room.
  int JoinRoom(int session, int ch, bool listen);
  int LeaveRoom(int session, int ch);
  // Ends the room with whatever still records or plays in it.
  int CloseRoom(int session);
  // Records the room's mix, or what member ch says, into file: 0 with a handle, or -1.
  int StartRoomRecord(int session, const std::string &file, int &handle);
  int StartMemberRecord(int ch, const std::string &file, int &handle);
  // Plays pcm (8 kHz samples) into the room once: 0 with a handle, or -1.
  int StartRoomPlay(int session, std::vector<int16_t> pcm, int &handle);
  // 1 when the play of handle has ended (or is unknown), else 0.
  int RoomPlayEnded(int handle);
  // Ends a recording (its file complete on return) or a play; -1 for an unknown handle.
  int StopHandle(int handle);

  // --- a line's own recording: what its caller says (script threads) ---
  // 0 when recording into file for at most seconds (0: until stopped), -1 (why filled) when not.
  int StartLineRecord(int ch, const std::string &file, int seconds, bool append, std::string *why);
  // Ends it; the file is complete on return. 0 ended, -1 none ran, -2 it had ended early as its
  // file could not be written (a full disk).
  int StopLineRecord(int ch);

private:
  struct Room;
  struct Play {
    std::vector<int16_t> pcm;
    size_t pos = 0;  // endpoint thread
    std::atomic<bool> ended{false};
  };
  struct Member {
    int16_t ring[4 * kSipFrame];  // received, not mixed yet
    size_t head = 0, count = 0;
    int16_t in[kSipFrame];
    int16_t out[kSipFrame];
    Room *room = nullptr;
    bool listen = false;
    bool mixed = false;                      // out holds this frame's mix
    std::shared_ptr<SipRecording> voiceRec;  // RecConfCh
    std::shared_ptr<SipRecording> lineRec;   // StartRecord
  };
  struct Room {
    int session = 0;
    std::vector<int> members;  // channels
    std::vector<const int16_t *> ins;
    std::vector<int16_t *> outs;
    std::unique_ptr<bool[]> talks;
    std::shared_ptr<SipRecording> rec;
    std::shared_ptr<Play> play;
    int16_t extra[kSipFrame];
    int16_t sum[kSipFrame];
  };
  struct Handle {
    std::shared_ptr<SipRecording> rec;
    std::shared_ptr<Play> play;
  };

  Room *FindRoom(int session);
  void Detach(Member &m);  // endpoint thread: out of its room
  void Resize(Room &r);
  int AddHandle(Handle h);

  SipEndpoint &ep_;
  std::unique_ptr<SipRecorder> recorder_;
  std::vector<std::unique_ptr<Member>> members_;  // one per line
  std::vector<std::unique_ptr<Room>> rooms_;      // endpoint thread
  int nextSession_ = kSipConfBase;                // endpoint thread

  std::mutex handleMu_;
  std::map<int, Handle> handles_;
  std::map<int, std::shared_ptr<SipRecording>> lineRecs_;  // channel -> its StartRecord
  int nextHandle_ = kSipConfBase;
};
