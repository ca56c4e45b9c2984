// The statements that clear recipients' waiting marks (delivered
// confirmations), built as text of numbers only. Pure: no database
// connection, so the benchmark runs the server's own statements against
// MariaDB beside the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A recipient's confirmation of a personal message.
struct kyv_mark {
  int recipient = 0;
  uint32_t server = 0;
  uint32_t msgno = 0;
};

// How a statement names the rows of its marks.
enum class kyv_mark_form {
  // One term per mark: (serverid=S AND msgno=N AND kyvid=R) OR ... The
  // range optimiser weighs every term on its own, which costs more per
  // term as the list grows.
  terms,
  // One term per recipient and server: (kyvid=R AND serverid=S AND msgno IN
  // (...)) OR ...
  recipient_lists,
  // One term per server: (serverid=S AND msgno IN (...) AND (kyvid, msgno)
  // IN ((R, N), ...)): the numbers are one list of points of the number
  // index, and the pairs keep each mark's recipient guard.
  number_list,
};

// The form kyvd writes (measured by the benchmark's reference against the
// others: with marks of many recipients, as a group of confirmations from
// many connections has them, it clears the most rows per second).
constexpr kyv_mark_form KYV_MARK_FORM = kyv_mark_form::number_list;

// The condition of the rows that `count` marks change: each recipient's
// own message still waiting whose last change is not later than `now`.
// Starts with " WHERE". Marks may come in any order and repeat.
std::string kyv_marks_where(const kyv_mark* marks, size_t count, uint32_t now,
                            kyv_mark_form form = KYV_MARK_FORM);
// The UPDATE that clears the waiting marks of `where`'s rows, stamped `now`
// and `changer` (this server).
std::string kyv_marks_update(const std::string& where, uint32_t now, int changer);
// The read (and lock) of `where`'s rows: serverid, msgno, isdelid,
// isdelkyvid, for the changes the peers hear of.
std::string kyv_marks_select(const std::string& where);
