// Directory changes to administrative records and catalogue update
// messages.
#include "dispatch/admin.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "catalogue/CatalogRecords.h"
#include "dispatch/dispatch.h"
#include "dispatch/jobs.h"
#include "dispatch/log.h"
#include "dispatch/queue.h"
#include "protocol/admin_records.h"
#include "protocol/wire.h"

namespace {

// Turns one History row at a time into traffic to the server. ad_register_step takes a row and
// ad_dispatch picks a handler by table number; the handlers send administrative bodies directly
// over dispatch_conn and put records on the outgoing queue under the row's id. A row that leaves
// nothing on the queue is completed straight away; otherwise in_flight_row holds the next row back
// until the queue has nothing left of it. Database failures and broken sessions leave a row new
// for another try, while other non-zero results fail it.
constexpr int kTableUser = 2, kTablePassword = 3, kTableMessage = 5, kTableRights = 9, kTableCatalogue = 13,
              kTableElement = 14, kTableIndex = 15, kTableVersion = 16;
// Elements of these two categories take their target types from the areas of the organisation or
// user, not from a type list stored with the element.
constexpr int kCatOrgs = 1, kCatUsers = 2;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has(int bit) { return (dispatch_conf.mode & bit) != 0; }

// The History row being dispatched, for the log lines of malformed data.
int current_row = 0;
// The row whose records wait for their confirmation; its result so far.
int in_flight_row = 0;

// Callers keep this copy because they fetch further lists before using the first one. Null becomes
// an empty list here, so callers that read null as a database failure must test for it before the
// call.
std::vector<int> copy_types(const int* types, int count) {
  return types == nullptr ? std::vector<int>() : std::vector<int>(types, types + count);
}

// The types of a message-type list text ("5,7"), or the single type.
std::vector<int> list_types(const std::string& text, int single) {
  std::vector<infotype_entry> parsed = dispatch_parse_types(text.c_str());
  std::vector<int> out;
  for (const infotype_entry& e : parsed) out.push_back(e.type);
  // The single type is a fallback: "5,7" gives 5 and 7 whatever it is, while a text without usable
  // numbers gives just the single type. With 0 there too the list stays empty and no message goes
  // out.
  if (out.empty() && single != 0) out.push_back(single);
  return out;
}

// Goes straight to the connection and not through insert_queue, so a failed send comes back to the
// handler, which then skips its later steps.
int send_admin(const std::string& body) { return send_adminmsg(&dispatch_conn, body.data(), body.size()); }

// The rights of a user as R_USERRIGHT (0xFF47, or 0 with `zero_when_none`
// and no type) and R_USERINFOMSGR records appended to *body. 0, -21, -60.
int append_rights(int uid, bool zero_when_none, std::string* body) {
  int count = 0;
  const kyv_permission* p =
      Fetch_PERMISSION_KYV_USER(uid, dispatch_conf.lu_rights.c_str(), &count, has(MODE_RIGHTLEVEL));
  // Null means the database failed; a user without rights is a non-null result with count 0.
  if (p == nullptr) return kDbFailed;
  *body += kyv_admin_userright(static_cast<uint32_t>(uid), zero_when_none && count == 0 ? 0 : kAdRightsUser);
  // The limit applies to the whole body, including a password record the caller has already put in
  // it.
  return make_infomsgr_records(p, count, body, kAdAdminBodyMax);
}

// Queues the user's area text (rightlevel mode). 0, -21, -60.
int queue_area_text(int uid) {
  // Outside rightlevel mode, and for ids below 1000, this is a successful no-op, so handlers call
  // it without testing first.
  if (!has(MODE_RIGHTLEVEL) || uid < kAdFirstRealUser) return 0;
  int count = 0;
  const area_right* a = Fetch_AD_USERS_AREARIGHTS(uid, &count);
  if (a == nullptr) return kDbFailed;
  std::string text = ad_area_text(a, count);
  // A user with no areas still gets a record queued, with an empty text.
  return insert_queue(kAdAreaTextType, text.size(), uid, kAdAliveRecord, text.data());
}

}  // namespace

size_t hex_to_bin(std::string_view text, size_t digits, uint8_t* out, size_t out_size) {
  size_t n = 0;
  // Whole pairs only: "4a6" yields the one byte 0x4A and the odd last digit is ignored.
  for (size_t i = 0; i + 2 <= text.size() && i + 2 <= digits && n < out_size; i += 2) {
    int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    // The byte is stored only after both digits are checked, so a bad pair leaves its place in out
    // untouched.
    if (hi < 0 || lo < 0) break;
    out[n++] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return n;
}

bool ad_password_bytes(std::string_view kyv_pwd, uint8_t out[16]) {
  // The length and every character are checked first because hex_to_bin merely stops at a bad
  // digit, which would leave part of out unset.
  if (kyv_pwd.size() != kAdPasswordDigits) return false;
  for (char c : kyv_pwd)
    if (hex_digit(c) < 0) return false;
  return hex_to_bin(kyv_pwd, kAdPasswordDigits, out, 16) == 16;
}

// Works in two passes: entries are first merged per user and type, then one record is built per
// user. The separate users list keeps the order of first appearance, which the map, sorted by id,
// would lose.
int make_infomsgr_records(const kyv_permission* rights, int count, std::string* out, size_t limit) {
  std::vector<int> users;  // in the order first met
  std::map<int, std::vector<kyv_permission>> pairs;
  for (int i = 0; i < count; ++i) {
    const kyv_permission& e = rights[i];
    if (e.uid < kAdFirstRealUser) continue;
    auto [it, added] = pairs.try_emplace(e.uid);
    if (added) users.push_back(e.uid);
    std::vector<kyv_permission>& list = it->second;
    bool found = false;
    for (kyv_permission& stored : list) {
      if (stored.type != e.type) continue;
      found = true;
      // With right 1 and restriction 0 stored, a new entry of right 3 and restriction 0 replaces
      // it, but right 3 with restriction 2 does not. The outcome can therefore depend on the order
      // of the input.
      if (e.right > stored.right && e.restriction <= stored.restriction) stored = e;
      break;
    }
    if (!found) list.push_back(e);
  }
  for (int uid : users) {
    std::vector<kyv_admin_pair> p;
    // Each pair packs the restriction into the high 16 bits and the right into the low 16:
    // restriction 2 with right 5 becomes 0x00020005. The mask keeps a wide or negative right from
    // spilling into the restriction.
    for (const kyv_permission& e : pairs[uid])
      p.push_back({static_cast<uint32_t>(e.type),
                   static_cast<int32_t>((static_cast<uint32_t>(e.restriction) << 16) |
                                        (static_cast<uint32_t>(e.right) & 0xFFFF))});
    std::string rec = kyv_admin_inforight(static_cast<uint32_t>(uid), p);
    // Tested before appending, so a record is added whole or not at all. On failure the records of
    // earlier users remain in *out, and the caller has to discard the body.
    if (out->size() + rec.size() > limit) {
      log_msg("ERROR: R_USERINFOMSGR records of user %d pass %d bytes", uid, static_cast<int>(limit));
      return KYV_RN_INTERNAL;
    }
    *out += rec;
  }
  return 0;
}

std::string ad_area_text(const area_right* areas, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string item = " " + areas[i].name + "[" + std::to_string(areas[i].level) + "]";
    // The text is filled exactly to the limit, so the last item may be cut: with 1020 characters
    // present, " North[2]" adds only " No". Later areas are dropped.
    if (text.size() + item.size() > kAdAreaTextMax) {
      text.append(item, 0, kAdAreaTextMax - text.size());
      break;
    }
    text += item;
  }
  return text;
}

// The records are the same in both forms and only the head differs, so callers encode them once
// and insert_ad_msg wraps them per target type.
std::string ad_catalogue_message(const std::string& records, bool group_form, int32_t group_id) {
  return (group_form ? EncodeStoreGroupHead(group_id) : EncodeStoreTitle()) + records;
}

// Queues one catalogue update message per target type. 0, -1 for a message
// that is too long, or the queue's failure.
int insert_ad_msg(const std::string& records, const std::vector<int>& types, int gr_id, bool user_flag) {
  // The 4 bytes are the title word of the plain form.
  const size_t size = 4 + records.size();
  log_msg("insert_ad_msg size=%d, area_count=%d, gr_id=%d", static_cast<int>(size), static_cast<int>(types.size()),
          gr_id);
  // Checked before the loop, so an oversized message is refused before any of its target types has
  // been queued.
  if (size > kAdMsgMax) {
    log_msg("ERROR: History row %d: catalogue message of %d bytes passes %d; not sent", current_row,
            static_cast<int>(size), static_cast<int>(kAdMsgMax));
    return -1;
  }
  for (int type : types) {
    const bool group_form = has(MODE_GUID) && type == dispatch_conf.guid_type_ad;
    // For a user or organisation change without a positive group id, the group-typed area is
    // passed over and the other types still get their message. Catalogue rows pass user_flag false
    // and are not filtered.
    if (group_form && user_flag && gr_id <= 0) continue;
    std::string msg = ad_catalogue_message(records, group_form, gr_id);
    int r = insert_queue(MakeTypeCode(static_cast<uint32_t>(type), group_form ? 9 : 8), msg.size(), 0,
                         kAdAliveCatalogue, msg.data());
    // Types handled before the failure are already on the queue; ad_register_step removes them
    // with outgoing_queue_forget_row.
    if (r != 0) return r;
  }
  return 0;
}

namespace {

// An element record of a user or an organisation; empty when too long
// (logged by row).
std::string element_record(int op, int el_id, int cat_id, const std::string& name, const std::string& content) {
  std::string rec = EncodeStoreElementRecord(op, el_id, cat_id, name, content);
  if (rec.empty())
    log_msg("ERROR: History row %d: element %d:%d does not fit one record", current_row, cat_id, el_id);
  return rec;
}

// The organisation of a user (with_user) or the organisation `id` itself:
// its element to its new areas and, with a user, the link between them.
int ad_send_user_org(int id, bool with_user, int gr_id) {
  int org = with_user ? Fetch_AD_USERSGROUP(id) : id;
  // A user without an organisation is normal and ends the work successfully.
  if (org <= 0) return 0;
  int n = 0;
  const int* t = Make_AD_ORGSAREA(org, &n);
  if (t == nullptr) return kDbFailed;
  std::vector<int> org_new = copy_types(t, n);
  // The organisation's element goes out only to areas it has just gained, and before the link that
  // refers to it.
  if (!org_new.empty()) {
    const ad_element* e = Fetch_AD_ELEMENTS(org, kCatOrgs, 1);
    if (e != nullptr) {
      std::string rec = element_record(kStoreOpAdd, org, kCatOrgs, e->name, e->content);
      if (rec.empty()) return -1;
      int r = insert_ad_msg(rec, org_new, gr_id, true);
      if (r != 0) return r;
    }
  }
  if (!with_user) return 0;
  std::vector<int> targets = org_new;
  // When the organisation gained no areas, the link goes to all the user's areas instead;
  // otherwise it goes just to the new ones.
  if (targets.empty()) {
    t = Fetch_AD_AREATYPES(id, kCatUsers, &n, false);
    if (t == nullptr) return kDbFailed;
    targets = copy_types(t, n);
  }
  if (targets.empty()) return 0;
  // One link record is built, carrying the first target type, and the same bytes go to every
  // target.
  return insert_ad_msg(EncodeStoreLinkRecord(kStoreOpAdd, org, kCatOrgs, id, kCatUsers, 1, targets[0]), targets,
                       gr_id, true);
}

// The user's element to its areas: all of them, or those just added.
int ad_send_user(int uid, bool all_areas, int gr_id) {
  int n = 0;
  const int* t = Make_AD_USERSAREA(uid, &n);
  if (t == nullptr) return kDbFailed;
  // No newly added area ends the work here, even with all_areas set, and then the organisation and
  // its link are not sent either.
  if (n == 0) return 0;
  std::vector<int> targets = copy_types(t, n);
  if (all_areas) {
    t = Fetch_AD_AREATYPES(uid, kCatUsers, &n, false);
    if (t == nullptr) return kDbFailed;
    targets = copy_types(t, n);
  }
  const ad_user* u = Fetch_AD_USERS(uid);
  // A user no longer in the directory counts as done, not as a failure, so the row is not held up.
  if (u == nullptr) return 0;
  std::string records = element_record(kStoreOpAdd, uid, kCatUsers, u->name, u->content);
  if (records.empty()) return -1;
  // Below the real accounts the element is announced and withdrawn at once.
  if (uid < kAdFirstRealUser) records += EncodeStoreElementRecord(kStoreOpDel, uid, kCatUsers, "", "");
  int r = insert_ad_msg(records, targets, gr_id, true);
  if (r != 0) return r;
  return ad_send_user_org(uid, true, gr_id);
}

// Action 1 sends credentials and rights, then the catalogue element; action 2 refreshes the
// element alone, since password and rights changes come as rows of their own tables; action 3
// withdraws the element and then blocks the account. Ids below 1000 get just the catalogue part.
int ad_dispatch_user(const ad_record& rec) {
  const int uid = rec.inid;
  if (rec.action == 1) {
    const ad_user* u = Fetch_AD_USERS(uid);
    if (u == nullptr) return 0;
    if (uid >= kAdFirstRealUser) {
      uint8_t cred[16];
      if (!ad_password_bytes(u->password, cred)) {
        log_msg("ERROR: History row %d: user %d: the password is not 32 hexadecimal digits", rec.id, uid);
        return -1;
      }
      std::string body = kyv_admin_userpasswd(static_cast<uint32_t>(uid), cred);
      // The local copy is wiped as soon as the record in body holds the bytes.
      memset(cred, 0, sizeof cred);
      // Password and rights share one body, so a rights failure means neither is sent. The chain
      // of r tests stops at the first error and keeps its code.
      int r = append_rights(uid, false, &body);
      if (r == 0) r = send_admin(body);
      if (r == 0) r = queue_area_text(uid);
      if (r != 0) return r;
    }
    return ad_send_user(uid, true, rec.gr_id);
  }
  if (rec.action == 2) {
    int n = 0;
    const int* t = Fetch_AD_AREATYPES(uid, kCatUsers, &n, false);
    if (t == nullptr) return kDbFailed;
    std::vector<int> targets = copy_types(t, n);
    if (targets.empty()) return 0;
    const ad_user* u = Fetch_AD_USERS(uid);
    if (u == nullptr) return 0;
    // The action number is itself the store operation, here 2; other handlers pass rec.action
    // through in the same way.
    std::string records = element_record(2, uid, kCatUsers, u->name, u->content);
    if (records.empty()) return -1;
    return insert_ad_msg(records, targets, rec.gr_id, true);
  }
  if (rec.action == 3) {
    int n = 0;
    const int* t = Fetch_AD_AREATYPES(uid, kCatUsers, &n, false);
    if (t == nullptr) return kDbFailed;
    std::vector<int> targets = copy_types(t, n);
    // A user without areas has no element to withdraw but must still be blocked below, so an empty
    // list does not return here.
    if (!targets.empty()) {
      int r = insert_ad_msg(EncodeStoreElementRecord(kStoreOpDel, uid, kCatUsers, "", ""), targets, rec.gr_id, true);
      if (r != 0) return r;
    }
    if (uid >= kAdFirstRealUser) {
      int r = send_admin(kyv_admin_userright(static_cast<uint32_t>(uid), static_cast<int32_t>(kAdRightsBlocked)));
      if (r == 0) r = queue_area_text(uid);
      if (r != 0) return r;
    }
  }
  return 0;
}

int ad_dispatch_password(const ad_record& rec) {
  // Creation is left to ad_dispatch_user, which sends the password together with the rights.
  if (rec.action != 2) return 0;
  const ad_user* u = Fetch_AD_USERS(rec.inid);
  if (u == nullptr || rec.inid < kAdFirstRealUser) return 0;
  uint8_t cred[16];
  if (!ad_password_bytes(u->password, cred)) {
    log_msg("ERROR: History row %d: user %d: the password is not 32 hexadecimal digits", rec.id, rec.inid);
    return -1;
  }
  std::string body = kyv_admin_userpasswd(static_cast<uint32_t>(rec.inid), cred);
  memset(cred, 0, sizeof cred);
  return send_admin(body);
}

int ad_dispatch_message(const ad_record& rec) {
  const ad_message* m = Fetch_MESSAGE(rec.inid);
  if (m == nullptr) return 0;
  int uid = m->uid;
  char* end = nullptr;
  long v = strtol(rec.addkey.c_str(), &end, 10);
  // A positive number in addkey overrides the message's own user: "1234" addresses 1234, while an
  // empty text, "0", a negative number or one above INT32_MAX keeps m->uid. Text after the digits
  // is ignored.
  if (end != rec.addkey.c_str() && v > 0 && v <= INT32_MAX) uid = static_cast<int>(v);
  return insert_queue(static_cast<uint32_t>(m->type), m->data.size(), uid, kAdAliveRecord, m->data.data());
}

int ad_dispatch_rights(const ad_record& rec) {
  const int uid = rec.inid;
  if (uid < kAdFirstRealUser) return 0;
  std::string body;
  // Passing true makes a user left without rights get the rights word 0, where a newly created
  // user gets kAdRightsUser even with none.
  int r = append_rights(uid, true, &body);
  if (r == kDbFailed) return r;
  if (r == 0) r = send_admin(body);
  if (r == 0) r = queue_area_text(uid);
  if (r != 0) return r;
  // After a removal the rights records suffice; otherwise the change may have opened new areas,
  // and the user's element is sent to those alone.
  return rec.action == 3 ? 0 : ad_send_user(uid, false, rec.gr_id);
}

int ad_dispatch_catalogue(const ad_record& rec) {
  const ad_catalogue* c = Fetch_AD_CATALOGUE(rec.inid, rec.action);
  if (c == nullptr || c->type == 0) return 0;
  if (rec.action < 1 || rec.action > 3) return 0;
  // The catalogue's list text names the targets, with its own type as the fallback.
  std::vector<int> targets = list_types(c->types, c->type);
  std::string records = EncodeStoreCatalogRecord(rec.action, c->id, c->type, c->name, c->desc);
  if (records.empty()) {
    log_msg("ERROR: History row %d: catalogue %d does not fit one record", rec.id, c->id);
    return -1;
  }
  return insert_ad_msg(records, targets, rec.gr_id, false);
}

int ad_dispatch_element(const ad_record& rec) {
  if (rec.action < 1 || rec.action > 3) return 0;
  // For this table addkey holds the category id, which together with inid identifies the element.
  const int cat = atoi(rec.addkey.c_str());
  const ad_element* e = Fetch_AD_ELEMENTS(rec.inid, cat, rec.action);
  if (e == nullptr) return 0;
  const int el_id = e->id, el_cat = e->cat_id;
  const bool person = el_cat == kCatUsers || el_cat == kCatOrgs;
  // New users and organisations take the ad_send_ functions, which also work out their new areas
  // and send the links. Changes and removals continue below and reach the areas already held.
  if (person && rec.action == 1)
    return el_cat == kCatUsers ? ad_send_user(el_id, true, rec.gr_id) : ad_send_user_org(el_id, false, rec.gr_id);
  std::string records = element_record(rec.action, el_id, el_cat, e->name, e->content);
  if (records.empty()) return -1;
  std::vector<int> targets;
  int n = 0;
  if (person) {
    const int* t = Fetch_AD_AREATYPES(el_id, el_cat, &n, false);
    if (t == nullptr) return kDbFailed;
    targets = copy_types(t, n);
  } else if (e->type == 0) {
    const int* t = Fetch_AD_AREATYPES(el_id, el_cat, &n, true);
    if (t == nullptr) return kDbFailed;
    targets = copy_types(t, n);
  } else {
    targets = list_types(e->types, e->type);
  }
  log_msg_debug(" area_count=%d", static_cast<int>(targets.size()));
  if (targets.empty()) return 0;
  return insert_ad_msg(records, targets, rec.gr_id, person);
}

int ad_dispatch_index(const ad_record& rec) {
  if (rec.action < 1 || rec.action > 3) return 0;
  const ad_index* x = Fetch_AD_INDEXES(rec.inid, rec.action);
  if (x == nullptr) return 0;
  // Copied because the link's fields are still needed after the area lookups below.
  const ad_index link = *x;
  std::vector<int> targets;
  int n = 0;
  bool user_flag = false;
  const bool person = link.cat_id2 == kCatUsers || link.cat_id2 == kCatOrgs;
  // The second end of the link decides where it goes. user_flag is set only when a person's areas
  // are used, so a link with an explicit message type reaches the group-typed area even without a
  // group id.
  if (person && link.msgtype == 0) {
    const int* t = Fetch_AD_AREATYPES(link.el_id2, link.cat_id2, &n, false);
    if (t == nullptr) return kDbFailed;
    targets = copy_types(t, n);
    user_flag = true;
  } else if (link.msgtype == 0) {
    const int* t = Fetch_AD_AREATYPES(link.el_id2, link.cat_id2, &n, true);
    if (t == nullptr) return kDbFailed;
    targets = copy_types(t, n);
  } else {
    targets = list_types(link.types, link.msgtype);
  }
  if (targets.empty()) return 0;
  return insert_ad_msg(EncodeStoreLinkRecord(rec.action, link.el_id1, link.cat_id1, link.el_id2, link.cat_id2,
                                             link.tag, link.msgtype),
                       targets, rec.gr_id, user_flag);
}

int ad_dispatch_userversion(const ad_record& rec) {
  // A removal is expressed by the sign: id 1500 with action 3 is sent as -1500.
  return send_admin(kyv_admin_userversion(rec.action == 3 ? -rec.inid : rec.inid));
}

// A row whose records the server confirmed.
void row_done(int his_id, int result) {
  // Another row's confirmation must not release the one being waited for, hence the comparison.
  if (his_id == in_flight_row) in_flight_row = 0;
  if (result == 0) {
    complete_ad_record(his_id);
  } else {
    log_msg("History row %d: the server refused a record: %s", his_id, err_text(result).c_str());
    fail_ad_record(his_id);
  }
}

}  // namespace

// A table number without a handler returns 0 with nothing queued, so ad_register_step marks such a
// row complete and moves on.
int ad_dispatch(const ad_record& rec) {
  current_row = rec.id;
  int r = 0;
  switch (rec.table) {
    case kTableUser: r = ad_dispatch_user(rec); break;
    case kTablePassword: r = ad_dispatch_password(rec); break;
    case kTableMessage: r = ad_dispatch_message(rec); break;
    case kTableRights: r = ad_dispatch_rights(rec); break;
    case kTableCatalogue: r = ad_dispatch_catalogue(rec); break;
    case kTableElement: r = ad_dispatch_element(rec); break;
    case kTableIndex: r = ad_dispatch_index(rec); break;
    case kTableVersion: r = ad_dispatch_userversion(rec); break;
    default: break;
  }
  current_row = 0;
  return r;
}

bool ad_row_in_flight() { return in_flight_row != 0; }

// ad_register_step uses this to choose between keeping a row for the next session and failing it,
// so a code added here makes its rows be tried again.
bool ad_session_failure(int code) {
  switch (code) {
    case KYV_RN_IDLE:
    case KYV_RN_LOST:
    case KYV_RN_INTERRUPTED:
    case KYV_RN_NOCONN:
    case KYV_RN_END:
    case KYV_RN_PROTO:
    case KYV_RN_BADCMD:
      return true;
    default:
      return false;
  }
}

int ad_register_step() {
  // Set on every step, before any record is queued, so that confirmations find row_done.
  queue_row_done = row_done;
  if (in_flight_row != 0) {
    // The session that sent its records ended before confirming them: the
    // queue forgot the row, which is taken again below.
    if (outgoing_queue_row_left(in_flight_row) > 0) return KYV_RN_NOTHING;
    in_flight_row = 0;
  }
  ad_record rec;
  int r = get_ad_record(&rec);
  if (r != 0) return r;
  // Records queued between this call and the reset to 0 are counted under the row, which is how
  // its confirmation is tracked. Both calls must enclose ad_dispatch.
  outgoing_queue_set_row(rec.id);
  int sent = ad_dispatch(rec);
  outgoing_queue_set_row(0);
  if (sent == kDbFailed || ad_session_failure(sent)) {
    // Not the row's fault: it stays new for the next session.
    outgoing_queue_forget_row(rec.id);
    return sent;
  }
  // What the row had already queued is dropped before it is marked failed. The step still returns
  // 0, so one bad row does not stop the job; only a database failure is passed on.
  if (sent != 0) {
    outgoing_queue_forget_row(rec.id);
    return fail_ad_record(rec.id) == kDbFailed ? kDbFailed : 0;
  }
  // Nothing left to confirm, as for rows that only sent administrative records or had no targets,
  // so no call of row_done is needed to finish the row.
  if (outgoing_queue_row_left(rec.id) == 0) return complete_ad_record(rec.id) == kDbFailed ? kDbFailed : 0;
  in_flight_row = rec.id;
  return 0;
}
