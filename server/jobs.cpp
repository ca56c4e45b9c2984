// The executer's job switch: the database work of each command, run on an
// executer thread with that thread's own database connection.
#include <mysql.h>

#include "protocol/commands.h"
#include "protocol/results.h"
#include "server/client_data.h"
#include "server/db.h"
#include "server/executer.h"
#include "server/log.h"
#include "server/server.h"
#include "server/work.h"

namespace {

// The password check of a login: the account's digest and rights are read,
// the credential (bytes 0-15 of the authentication data) is checked.
int login_job(MYSQL* db, client_data* c, const std::string& authdata) {
  if (authdata.size() < 16) return -KYV_ERR_AUTH;
  uint8_t stored[16];
  int rights = 0;
  int r = DB_get_user(db, c, c->uid, stored, &rights);
  if (r != 0) return r;
  r = check_passwd(c, reinterpret_cast<const uint8_t*>(authdata.data()), stored);
  if (r != 0) return r;
  // A blocked account (rights below 1) does not log in; the password is
  // checked first so that a stranger learns nothing about the account.
  if (rights < 1) return -KYV_ERR_BLOCKED;
  c->rights = c->saved_rights = rights;
  return 0;
}

// The end of a logged-in connection: the user is marked offline here when
// the connection was online or has been replaced by a newer login.
int disconnect_job(MYSQL* db, client_data* c) {
  if (!c->online && !c->replaced) return 0;
  int r = DB_ipm_offline(db, c, c->uid, kyv_conf.selfid);
  return r == KYV_DB_OTHER_SERVER ? 0 : r;
}

}  // namespace

int executer_work(MYSQL* db, executer_job* job) {
  client_data* c = job->conn;
  LOG_AT(1, c, "executer_work() %s, rights=%d", kyv_cmd_name(job->cmd).c_str(), c->rights);
  switch (job->cmd) {
    case C_PLAINAUTH:
      return login_job(db, c, job->data);
    case C_DISCONNECT:
      return disconnect_job(db, c);
    default:
      return 0;
  }
}
