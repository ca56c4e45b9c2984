#pragma once
// Command codes of the wire protocol and the protocol words of the login.
// The command byte of every frame is one of the wire codes below; the codes
// from 1000 on are the message server's internal job codes and never travel.

#include <string>

// Wire codes.
constexpr int C_OK = 1;
constexpr int C_ERROR = 2;
constexpr int C_END = 3;
constexpr int C_CHUID = 4;
constexpr int C_NEWSK = 5;
constexpr int C_PUBLICKEY = 6;
constexpr int C_INVALIDSK = 7;
constexpr int C_HSK = 8;
constexpr int C_CHECK = 9;
constexpr int C_GETINFOT = 10;
constexpr int C_GETINFON = 11;
constexpr int C_POSTINFO = 12;
constexpr int C_CHLIFETIME = 13;
constexpr int C_HTTP = 14;
constexpr int C_GETMAIL = 20;
constexpr int C_POSTMAIL = 21;
constexpr int C_POSTMAILBR = 22;
constexpr int C_DELMAIL = 23;
constexpr int C_NEWMAILBOX = 24;
constexpr int C_POSTMAILBRC = 25;
constexpr int C_GETMAILT = 26;
constexpr int C_GETMAILN = 27;
constexpr int C_GETPM = 28;
constexpr int C_GETHISTORY = 29;
constexpr int C_CIPM = 30;
constexpr int C_SIPM = 31;
constexpr int C_RIPM = 32;
constexpr int C_FETCHPM = 33;
constexpr int C_SUBSCRIBEPM = 34;
constexpr int C_UNSUBSCRIBEPM = 35;
constexpr int C_GETHISTORYN = 36;
constexpr int C_DELHISTORY = 37;
constexpr int C_POSTIPM = 38;
constexpr int C_GETHISTORYS = 39;
constexpr int C_GETCATALOGUE = 40;
constexpr int C_GETCATALOGUE2 = 41;
constexpr int C_FORCE = 42;
constexpr int C_ADMINMSG = 43;
constexpr int C_ADDFROMSERVER = 44;
constexpr int C_QUEUE = 45;
constexpr int C_FETCHPM4 = 46;
constexpr int C_SUBSCRIBEPM2 = 47;
constexpr int C_SUBSCRIBEPM3 = 48;
constexpr int C_SUBSCRIBEPM4 = 49;
constexpr int C_GETPM4 = 50;
constexpr int C_SYNCREQUEST = 51;
constexpr int C_SYNCREQUEST2 = 52;
constexpr int C_SYNCINIT = 53;
constexpr int C_SYNC = 54;
constexpr int C_HELLO = 82;

// Codes the client only names in its traffic log; nobody sends them.
constexpr int C_MODIFYPACKAGESTATUS = 55;
constexpr int C_NEWDOCID = 56;
constexpr int C_CREATEPACKAGE = 58;
constexpr int C_MODIFYRIGHT = 59;
constexpr int C_CREATENOTE = 60;
constexpr int C_INITSIGN = 61;
constexpr int C_SIGN = 62;
constexpr int C_REFUSESIGN = 63;
constexpr int C_DISPATCH = 66;
constexpr int C_ADDUSER = 67;
constexpr int C_CHUSER = 68;
constexpr int C_DELUSER = 69;
constexpr int C_GETUSER = 70;
constexpr int C_CHANGESIDESCOUNT = 71;

// The message server's internal job codes.
constexpr int C_READY = 1000;
constexpr int C_PLAINAUTH = 1001;
constexpr int C_SECUREAUTH = 1002;
constexpr int C_SENDERROR = 1003;
constexpr int C_DISCONNECT = 1004;
constexpr int C_PERIODIC = 1005;
constexpr int C_SYNCSTART = 1006;
constexpr int C_SYNCMAKEREQUEST = 1007;
constexpr int C_NEWCONNECTION = 1008;
constexpr int C_DISCONNECT_SYNC = 1009;
constexpr int C_SENDOK = 1010;
constexpr int C_SYNCANSWER = 1011;
constexpr int C_SLEEP = 1012;
constexpr int C_PERIODIC_WIDE = 1013;
constexpr int C_SETSENT = 1014;
constexpr int C_FETCH_WEB = 1015;
constexpr int C_HTTPAUTH = 1016;
constexpr int C_FINISH = 1999;

// First word of the client's login answer.
constexpr int KYV_PROTO_HTTP = 1;            // the HTTP gate, no login
constexpr int KYV_PROTO_PLAIN = 0x300;       // nothing encrypted
constexpr int KYV_PROTO_LOGINONLY = 0x301;   // only the login encrypted
constexpr int KYV_PROTO_SECURE = 0x302;      // all traffic encrypted
constexpr int KYV_SERVER_VERSION = 0x401;    // first word of C_HELLO
constexpr int KYV_NOBODY = 10000;            // user id when nobody is logged in

// The message server's log name of a code: "C_OK", "C_READY", ...;
// "C_CMD%d" for a code it does not know (the client's log-only codes too).
std::string kyv_cmd_name(int code);

// The client's traffic-log label of a code: "cmdOK", "cmd0" for 0;
// "UnknownCMD%d" for a code without a label.
std::string kyv_cmd_label(int code);
