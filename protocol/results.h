#pragma once
// Result codes. The positive codes travel in C_END, in C_ERROR and in word 4
// of a C_CIPM confirmation; the daemons work with their negatives internally
// (return -KYV_ERR_FORMAT and so on). 0 means done.

#include <string>

constexpr int KYV_RESULT_OK = 0;
constexpr int KYV_ERR_UNKNOWN = 1;
constexpr int KYV_ERR_BADCMD = 2;
constexpr int KYV_ERR_RIGHTS = 3;
constexpr int KYV_ERR_NOMAILBOX = 4;
constexpr int KYV_ERR_MAILBOX_FULL = 5;
constexpr int KYV_ERR_NOMESSAGE = 6;
constexpr int KYV_ERR_FORMAT = 7;
constexpr int KYV_ERR_UNSUPPORTED = 8;
constexpr int KYV_ERR_TYPEGROUP = 9;
constexpr int KYV_ERR_PROTO_VERSION = 10;
constexpr int KYV_ERR_PASSWORD = 11;
constexpr int KYV_ERR_NOUSER = 12;
constexpr int KYV_ERR_AUTH = 13;
constexpr int KYV_ERR_TYPE = 14;
constexpr int KYV_ERR_ADMIN_RECORD = 15;
constexpr int KYV_ERR_MSG_LIMIT = 16;
constexpr int KYV_ERR_ONLINE_ELSEWHERE = 17;
constexpr int KYV_ERR_OTHER_IP = 18;
constexpr int KYV_ERR_NOT_ACCEPTED = 19;
constexpr int KYV_ERR_CORRUPT = 20;
constexpr int KYV_ERR_DB = 21;
constexpr int KYV_ERR_DATA = 22;
constexpr int KYV_ERR_SIGN = 23;
constexpr int KYV_ERR_CERT = 24;
constexpr int KYV_ERR_CERT_ID = 25;
constexpr int KYV_ERR_SIGN_ALGO = 26;
constexpr int KYV_ERR_MANAGER_KEY = 27;
constexpr int KYV_ERR_DOUBLE_KEY = 28;
constexpr int KYV_ERR_KEY_FORMAT = 29;
constexpr int KYV_ERR_REQUEST_EXT = 30;
constexpr int KYV_ERR_SECOND_MANAGER = 31;
constexpr int KYV_ERR_CERT_EXT = 32;
constexpr int KYV_ERR_REVOKED = 33;
constexpr int KYV_ERR_NO_FORUM_SUB = 34;
constexpr int KYV_ERR_BLOCKED = 35;
constexpr int KYV_ERR_NOT_MODIFIED = 40;
constexpr int KYV_ERR_NO_SUBSCRIPTION = 41;
constexpr int KYV_ERR_NO_OBJECT = 42;
constexpr int KYV_ERR_OFFLINE = 43;
constexpr int KYV_ERR_ONLINE_OTHER_CONN = 44;
constexpr int KYV_ERR_NO_ONLINE_RIGHT = 45;
constexpr int KYV_ERR_CLIENT_VERSION = 50;
constexpr int KYV_ERR_INTERNAL = 60;
constexpr int KYV_ERR_TIMEOUT = 61;
constexpr int KYV_ERR_STORAGE = 62;
constexpr int KYV_ERR_CERT_INTERNAL = 63;

// The client's text of a positive result code, windows-1251. A code below 1
// or above 63 gives "Неизвестная ошибка [n]"; a code of that range without a
// text (36..39, 46..49, 51..59) gives "".
std::string kyv_result_text(int code);
