#pragma once
// The user's forum read marks, shared with his other installations: the
// notices read here wait in FORUM_READ_I (status 1) and go to the server
// 30 seconds after the last one (at once when the program closes or the
// user goes offline) as one read-marks record addressed to the user's own
// id. Marks of server ids beyond one byte cannot travel: they are left out
// of the record and leave the table when the report is confirmed.
//
// GUI thread.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/core/object.h"

class TForumStore;
class TIdJob;
class TMsgsIDStorage;
class TOnlineClient;
class TTimer;

class TForumReadingSynch : public TObject {
 public:
  static constexpr uint32_t kReportDelayMs = 30000;

  // Timer off until armed; the delay may be shortened (tests).
  explicit TForumReadingSynch(uint32_t delayMs = kReportDelayMs);
  ~TForumReadingSynch() override;

  // None owned; each may be null.
  void SetStore(TForumStore* store) { FStore = store; }
  void SetOnlineClient(TOnlineClient* client) { FClient = client; }
  void SetMsgsIDStorage(TMsgsIDStorage* ids) { FIds = ids; }
  void SetUserId(int userId) { FUserId = userId; }

  // Timer off, one more pending, timer on (the delay starts again).
  void Arm();
  // The user read one notice here: it turns read, its mark waits.
  void MarkNoticeRead(uint32_t ser, uint32_t num, int64_t dateBeg);
  // Every unread notice of the forum turns read; answers how many.
  int MarkForumRead(int forumId);
  // Sends the waiting marks when online (else arms again).
  void Report();
  // Completion of the report's send.
  void ReportDone(TIdJob* job);

  bool TimerEnabled() const;
  void TimerTick(TObject* sender);
  int Pending() const { return FPending; }
  // A report is under way.
  bool Sending() const { return FSending; }

 private:
  TForumStore* FStore = nullptr;
  TOnlineClient* FClient = nullptr;
  TMsgsIDStorage* FIds = nullptr;
  int FUserId = 0;
  int FPending = 0;
  bool FSending = false;
  std::unique_ptr<TTimer> FTimer;
  // The marks the report under way carries (and those it left out).
  std::vector<std::pair<uint32_t, uint32_t>> FReported;
  intptr_t FNumber;
};
