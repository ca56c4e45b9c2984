/*
 * Turns command codes into the texts used in logs, in two vocabularies: the message server's names
 * and the client's traffic labels. Both public functions look the code up in one constant table
 * and take their own column from the entry. When the code has no entry, or its entry has a null in
 * that column, they fall back to a fixed prefix followed by the number. So a text comes back for
 * whatever integer is passed, and the table can be read from several threads since nothing changes
 * it.
 */
#include "protocol/commands.h"

#include <cstdio>

namespace {

// One row of the table. Both texts are stored because a label cannot be derived from the name:
// C_GETHISTORYS, for one, is labelled "cmdREGPM". A null in one column does not affect the other,
// so callers must test the column they use and not just the row.
struct cmd_entry {
  int code;
  const char* name;   // the server's log name, nullptr when it has none
  const char* label;  // the client's traffic-log label, nullptr when none
};

// Codes 55..71 exist only as the client's labels: the server logs them as
// unknown codes.
constexpr cmd_entry kCommands[] = {
    {0, nullptr, "cmd0"},
    {C_OK, "C_OK", "cmdOK"},
    {C_ERROR, "C_ERROR", "cmdERR"},
    {C_END, "C_END", "cmdEND"},
    {C_CHUID, "C_CHUID", "cmdAnswer"},
    {C_NEWSK, "C_NEWSK", "cmdNewSK"},
    {C_PUBLICKEY, "C_PUBLICKEY", "cmdPublicKey"},
    {C_INVALIDSK, "C_INVALIDSK", "cmdInvalidSK"},
    {C_HSK, "C_HSK", "cmdHSK"},
    {C_CHECK, "C_CHECK", nullptr},
    {C_GETINFOT, "C_GETINFOT", "cmdGetInfoT"},
    {C_GETINFON, "C_GETINFON", "cmdGetInfoN"},
    {C_POSTINFO, "C_POSTINFO", "cmdPostInfo"},
    {C_CHLIFETIME, "C_CHLIFETIME", "cmdChLifeTime"},
    {C_HTTP, "C_HTTP", "cmdHTTP"},
    {C_GETMAIL, "C_GETMAIL", "cmdGetMail"},
    {C_POSTMAIL, "C_POSTMAIL", "cmdAddMail"},
    {C_POSTMAILBR, "C_POSTMAILBR", "cmdAddMailBr"},
    {C_DELMAIL, "C_DELMAIL", "cmdDelMail"},
    {C_NEWMAILBOX, "C_NEWMAILBOX", "cmdGetMailT"},
    {C_POSTMAILBRC, "C_POSTMAILBRC", "cmdGetMailN"},
    {C_GETMAILT, "C_GETMAILT", nullptr},
    {C_GETMAILN, "C_GETMAILN", nullptr},
    {C_GETPM, "C_GETPM", "cmdGetPM"},
    {C_GETHISTORY, "C_GETHISTORY", "cmdGetHistoryByTime"},
    {C_CIPM, "C_CIPM", "cmdCIPM"},
    {C_SIPM, "C_SIPM", "cmdSIPM"},
    {C_RIPM, "C_RIPM", "cmdRIPM"},
    {C_FETCHPM, "C_FETCHPM", "cmdFetchPM"},
    {C_SUBSCRIBEPM, "C_SUBSCRIBEPM", "cmdSubscribePM"},
    {C_UNSUBSCRIBEPM, "C_UNSUBSCRIBEPM", "cmdUnSubscribePM"},
    {C_GETHISTORYN, "C_GETHISTORYN", "cmdGetHistoryN"},
    {C_DELHISTORY, "C_DELHISTORY", "cmdDELHISTORY"},
    {C_POSTIPM, "C_POSTIPM", "cmdSubscribers"},
    {C_GETHISTORYS, "C_GETHISTORYS", "cmdREGPM"},
    {C_GETCATALOGUE, "C_GETCATALOGUE", "cmdGetCatalog"},
    {C_GETCATALOGUE2, "C_GETCATALOGUE2", "cmdGetCatalog2"},
    {C_FORCE, "C_FORCE", "cmdForce"},
    {C_ADMINMSG, "C_ADMINMSG", "cmdAdminMsg"},
    {C_ADDFROMSERVER, "C_ADDFROMSERVER", "cmdAddFromServer"},
    {C_QUEUE, "C_QUEUE", "cmdQUEUE"},
    {C_FETCHPM4, "C_FETCHPM4", nullptr},
    {C_SUBSCRIBEPM2, "C_SUBSCRIBEPM2", "cmdSubscribe2"},
    {C_SUBSCRIBEPM3, "C_SUBSCRIBEPM3", "cmdSubscribe3"},
    {C_SUBSCRIBEPM4, "C_SUBSCRIBEPM4", nullptr},
    {C_GETPM4, "C_GETPM4", "cmdGetPM4"},
    {C_SYNCREQUEST, "C_SYNCREQUEST", "cmdGetProtocol"},
    {C_SYNCREQUEST2, "C_SYNCREQUEST2", "cmdSendDoc"},
    {C_SYNCINIT, "C_SYNCINIT", "cmdResumeSendDoc"},
    {C_SYNC, "C_SYNC", "cmdModifyDocStatus"},
    {C_MODIFYPACKAGESTATUS, nullptr, "cmdModifyPackageStatus"},
    {C_NEWDOCID, nullptr, "cmdNewDocID"},
    {C_CREATEPACKAGE, nullptr, "cmdCreatePackage"},
    {C_MODIFYRIGHT, nullptr, "cmdModifyRight"},
    {C_CREATENOTE, nullptr, "cmdCreateNote"},
    {C_INITSIGN, nullptr, "cmdInitSign"},
    {C_SIGN, nullptr, "cmdSign"},
    {C_REFUSESIGN, nullptr, "cmdRefuseSign"},
    {C_DISPATCH, nullptr, "cmdDispatch"},
    {C_ADDUSER, nullptr, "cmdAddUser"},
    {C_CHUSER, nullptr, "cmdChUser"},
    {C_DELUSER, nullptr, "cmdDelUser"},
    {C_GETUSER, nullptr, "cmdGetUser"},
    {C_CHANGESIDESCOUNT, nullptr, "cmdChangeSidesCount"},
    {C_HELLO, "C_HELLO", "cmdHello"},
    {C_READY, "C_READY", nullptr},
    {C_PLAINAUTH, "C_PLAINAUTH", nullptr},
    {C_SECUREAUTH, "C_SECUREAUTH", nullptr},
    {C_SENDERROR, "C_SENDERROR", nullptr},
    {C_DISCONNECT, "C_DISCONNECT", nullptr},
    {C_PERIODIC, "C_PERIODIC", nullptr},
    {C_SYNCSTART, "C_SYNCSTART", nullptr},
    {C_SYNCMAKEREQUEST, "C_SYNCMAKEREQUEST", nullptr},
    {C_NEWCONNECTION, "C_NEWCONNECTION", nullptr},
    {C_DISCONNECT_SYNC, "C_DISCONNECT_SYNC", nullptr},
    {C_SENDOK, "C_SENDOK", nullptr},
    {C_SYNCANSWER, "C_SYNCANSWER", nullptr},
    {C_SLEEP, "C_SLEEP", nullptr},
    {C_PERIODIC_WIDE, "C_PERIODIC_WIDE", nullptr},
    {C_SETSENT, "C_SETSENT", nullptr},
    {C_FETCH_WEB, "C_FETCH_WEB", nullptr},
    {C_HTTPAUTH, "C_HTTPAUTH", nullptr},
    {C_FINISH, "C_FINISH", nullptr},
};

// Linear search that returns the first row with the code, so a second row for the same code would
// never be reached. The pointer leads into the static table and stays valid. Codes in the gaps,
// such as 15 or 57, give nullptr.
const cmd_entry* kyv_cmd_find(int code) {
  for (const auto& e : kCommands)
    if (e.code == code) return &e;
  return nullptr;
}

// The buffer covers the longest case in use: "UnknownCMD" (10 characters), "-2147483648" (11) and
// the terminator make 22 of 48 bytes. snprintf would cut a longer prefix short, not overrun the
// buffer.
std::string kyv_cmd_numbered(const char* prefix, int code) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%d", prefix, code);
  return buf;
}

}  // namespace

// A row without a name is treated like a missing row: 1000 gives "C_READY", while 0 and 55 are in
// the table but give "C_CMD0" and "C_CMD55".
std::string kyv_cmd_name(int code) {
  const cmd_entry* e = kyv_cmd_find(code);
  if (e && e->name) return e->name;
  return kyv_cmd_numbered("C_CMD", code);
}

// Internal job codes have rows but no label, so 1000 gives "UnknownCMD1000". The same holds for a
// few wire codes: C_CHECK gives "UnknownCMD9".
std::string kyv_cmd_label(int code) {
  const cmd_entry* e = kyv_cmd_find(code);
  if (e && e->label) return e->label;
  return kyv_cmd_numbered("UnknownCMD", code);
}
