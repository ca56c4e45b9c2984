// Statements of delivered confirmations (see db_marks.h).
#include "server/db_marks.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

// Builds the SQL text that marks delivered messages as no longer new. One function turns a batch
// of marks into a WHERE clause in one of three shapes, and two others put an UPDATE or a locking
// SELECT in front of that clause. The two list shapes group neighbouring marks, so they depend on
// the sorted, repeat-free copy made first; the plain shape takes the marks as given.
void add_number(std::string* s, int64_t v) { *s += std::to_string(v); }

// The marks ordered by server, then by `second` (recipient or number),
// then the other; repeats dropped.
std::vector<kyv_mark> ordered(const kyv_mark* marks, size_t count, bool by_recipient) {
  std::vector<kyv_mark> v(marks, marks + count);
  auto key = [by_recipient](const kyv_mark& m) {
    return by_recipient ? std::make_tuple(m.server, static_cast<int64_t>(m.recipient), m.msgno)
                        : std::make_tuple(m.server, static_cast<int64_t>(m.msgno), static_cast<uint32_t>(m.recipient));
  };
  std::sort(v.begin(), v.end(), [&](const kyv_mark& a, const kyv_mark& b) { return key(a) < key(b); });
  // Equal marks are neighbours here because the sort key covers all three fields; std::unique
  // drops only adjacent repeats.
  v.erase(std::unique(v.begin(), v.end(),
                      [](const kyv_mark& a, const kyv_mark& b) {
                        return a.server == b.server && a.msgno == b.msgno && a.recipient == b.recipient;
                      }),
          v.end());
  return v;
}

void terms_of(const kyv_mark* marks, size_t count, std::string* cond) {
  for (size_t i = 0; i < count; ++i) {
    *cond += i == 0 ? "(serverid=" : " OR (serverid=";
    add_number(cond, static_cast<int32_t>(marks[i].server));
    *cond += " AND msgno=";
    add_number(cond, marks[i].msgno);
    *cond += " AND kyvid=";
    add_number(cond, marks[i].recipient);
    *cond += ')';
  }
}

// Needs marks sorted by server, then recipient, or a group would split into several terms. Server
// 1, recipient 7, numbers 3 and 5 give (kyvid=7 AND serverid=1 AND msgno IN (3,5)).
void recipient_lists_of(const std::vector<kyv_mark>& v, std::string* cond) {
  for (size_t i = 0; i < v.size();) {
    *cond += i == 0 ? "(kyvid=" : " OR (kyvid=";
    add_number(cond, v[i].recipient);
    *cond += " AND serverid=";
    add_number(cond, static_cast<int32_t>(v[i].server));
    *cond += " AND msgno IN (";
    size_t j = i;
    for (; j < v.size() && v[j].server == v[i].server && v[j].recipient == v[i].recipient; ++j) {
      if (j > i) *cond += ',';
      add_number(cond, v[j].msgno);
    }
    *cond += "))";
    i = j;
  }
}

// Needs marks sorted by server, then number. Number 3 on server 1 from recipients 7 and 8 gives
// msgno IN (3) AND (kyvid, msgno) IN ((7,3),(8,3)); the pairs stop a number from matching a
// recipient that did not confirm it.
void number_list_of(const std::vector<kyv_mark>& v, std::string* cond) {
  for (size_t i = 0; i < v.size();) {
    size_t end = i;
    while (end < v.size() && v[end].server == v[i].server) ++end;
    *cond += i == 0 ? "(serverid=" : " OR (serverid=";
    add_number(cond, static_cast<int32_t>(v[i].server));
    *cond += " AND msgno IN (";
    for (size_t j = i; j < end; ++j) {
      // A number confirmed by two recipients (one of them wrong) is listed once.
      if (j > i && v[j].msgno == v[j - 1].msgno) continue;
      if (j > i) *cond += ',';
      add_number(cond, v[j].msgno);
    }
    *cond += ") AND (kyvid, msgno) IN (";
    for (size_t j = i; j < end; ++j) {
      *cond += j == i ? "(" : ",(";
      add_number(cond, v[j].recipient);
      *cond += ',';
      add_number(cond, v[j].msgno);
      *cond += ')';
    }
    *cond += "))";
    i = end;
  }
}

}  // namespace

std::string kyv_marks_where(const kyv_mark* marks, size_t count, uint32_t now, kyv_mark_form form) {
  std::string cond;
  cond.reserve(64 + count * (form == kyv_mark_form::terms ? 48 : 28));
  cond = " WHERE isnew=1 AND timechange<=";
  add_number(&cond, now);
  cond += " AND (";
  // With no marks the condition becomes AND (FALSE), which matches no row; empty brackets would be
  // a syntax error. The switch then takes the terms branch, whose loop adds nothing.
  if (count == 0) cond += "FALSE";
  switch (count == 0 ? kyv_mark_form::terms : form) {
    case kyv_mark_form::terms:
      terms_of(marks, count, &cond);
      break;
    case kyv_mark_form::recipient_lists:
      recipient_lists_of(ordered(marks, count, true), &cond);
      break;
    case kyv_mark_form::number_list:
      number_list_of(ordered(marks, count, false), &cond);
      break;
  }
  // The outer brackets keep the OR terms under the isnew and timechange tests, since AND binds
  // tighter than OR.
  cond += ')';
  return cond;
}

// The rows are found by their numbers (the index is named: weighing the
// other indexes against a list of numbers costs the database more than the
// change itself).
std::string kyv_marks_update(const std::string& where, uint32_t now, int changer) {
  std::string s = "UPDATE ipm FORCE INDEX (ipm_number) SET isnew=0, timechange=";
  add_number(&s, now);
  s += ", serverid_change=";
  add_number(&s, changer);
  return s + where;
}

// To see the rows an update will change, run this before it in the same transaction: the update
// clears isnew, so the same clause would no longer match them. FOR UPDATE holds the row locks
// until that transaction ends.
std::string kyv_marks_select(const std::string& where) {
  return "SELECT serverid, msgno, isdelid, isdelkyvid FROM ipm FORCE INDEX (ipm_number)" + where + " FOR UPDATE";
}
