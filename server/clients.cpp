// The connected-clients table. The network thread enters, changes and reads
// entries; the main thread purges them; everything runs under one lock.
#include "server/clients.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "server/client_data.h"
#include "server/log.h"
#include "server/server.h"

namespace {

constexpr size_t kGrowBy = 100;

// The entries in one block of the C heap, grown by realloc: a large block
// grows in place or is moved by remapping its pages, so growing by a
// hundred entries at a time costs neither a copy of the whole table nor
// fresh pages for it, as a vector's reserve would at every hundredth login.
static_assert(std::is_trivially_copyable_v<client_entry> && std::is_trivially_destructible_v<client_entry>);
class entry_table {
 public:
  entry_table() = default;
  entry_table(const entry_table&) = delete;
  entry_table& operator=(const entry_table&) = delete;
  ~entry_table() { free(data_); }

  client_entry* begin() { return data_; }
  client_entry* end() { return data_ + size_; }
  client_entry& operator[](size_t i) { return data_[i]; }
  client_entry& back() { return data_[size_ - 1]; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  void pop_back() { --size_; }

  // Room for `capacity` entries; false when memory is short (the table is
  // unchanged).
  bool reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    void* grown = realloc(data_, capacity * sizeof(client_entry));
    if (grown == nullptr) return false;
    data_ = static_cast<client_entry*>(grown);
    capacity_ = capacity;
    return true;
  }
  // Inserts before `at`; room was made.
  void insert(client_entry* at, const client_entry& e) {
    const size_t i = static_cast<size_t>(at - data_);
    memmove(data_ + i + 1, data_ + i, (size_ - i) * sizeof(client_entry));
    data_[i] = e;
    ++size_;
  }
  void clear() {
    free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  client_entry* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

std::mutex table_lock;
entry_table table;  // sorted by user id, entries of user id 0 last

// The order of the table: by user id ascending, user id 0 after every other.
bool client_cmp(const client_entry& a, const client_entry& b) {
  if (a.uid == 0) return false;
  if (b.uid == 0) return true;
  return a.uid < b.uid;
}

void sort_table() { std::stable_sort(table.begin(), table.end(), client_cmp); }

// Enters a new entry at its place in the order (room was made for it): a
// login need not sort the whole table again.
void insert_sorted(const client_entry& n) {
  table.insert(std::upper_bound(table.begin(), table.end(), n, client_cmp), n);
}

void cut_dropped() {
  sort_table();
  while (!table.empty() && table.back().uid == 0) table.pop_back();
}

std::string hex_key(const uint8_t key[16]) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s += digits[key[i] >> 4];
    s += digits[key[i] & 15];
  }
  return s;
}

// Room for one more entry: the array grows by 100 when full. On failure the
// whole table is freed, as the server can no longer keep it consistent.
bool make_room() {
  if (table.size() < table.capacity()) return true;
  if (table.reserve(table.capacity() + kGrowBy)) return true;
  log_msg(nullptr, "ERROR: in malloc(%d) or realloc() %s",
          static_cast<int>((table.capacity() + kGrowBy) * sizeof(client_entry)), strerror(ENOMEM));
  table.clear();
  return false;
}

}  // namespace

std::mutex& clients_lock() { return table_lock; }

client_entry* find_client(int uid) {
  LOG_AT(2, nullptr, "find_client uid=%d", uid);
  if (uid == 0) return nullptr;
  client_entry probe;
  probe.uid = uid;
  auto it = std::lower_bound(table.begin(), table.end(), probe, client_cmp);
  if (it != table.end() && it->uid == uid) return &*it;
  return nullptr;
}

int one_client(client_data* c, const uint8_t key[16]) {
  std::lock_guard<std::mutex> g(table_lock);
  int64_t now = kyv_now();
  LOG_AT(2, c, " call one_client() uid = %i", c->uid);
  LOG_AT(2, c, "__ one_client() uid = %i, hwkey:%s", c->uid, hex_key(key).c_str());
  client_entry* e = find_client(c->uid);
  if (e != nullptr) {
    LOG_AT(2, c, "__ one_client() uid = %i found, is_kyv = %i, is_online = %i, hwkey:%s", c->uid, e->server,
           e->online_no, hex_key(e->key).c_str());
    if (memcmp(e->key, key, 16) != 0) {
      if (now - e->connect_time < KYV_SECOND_MACHINE_WINDOW) {
        ++e->login_count;
        return -17;
      }
      if (e->server > 0) {
        ++e->login_count;
        return -44;
      }
      memcpy(e->key, key, 16);
    }
    ++e->login_count;
    e->connect_time = e->change_time = now;
    if (e->server == 0) e->server = -1;
  } else {
    LOG_AT(2, c, "__ one_client() uid = %i not found, is_kyv = -1, is_online = 0", c->uid);
    if (!make_room()) return -60;
    client_entry n;
    n.uid = c->uid;
    n.connect_time = n.change_time = now;
    n.server = -1;
    n.login_count = 1;
    memcpy(n.key, key, 16);
    insert_sorted(n);
  }
  c->server_mark = kyv_conf.selfid;
  clients_dump();
  return 0;
}

client_data* one_client2(int server, int uid, const uint8_t key[16]) {
  std::lock_guard<std::mutex> g(table_lock);
  int64_t now = kyv_now();
  LOG_AT(2, nullptr, " call one_client2() id = %i, uid = %i ", server, uid);
  LOG_AT(2, nullptr, "__ one_client2() uid = %i, hwkey:%s", uid, hex_key(key).c_str());
  if (uid == kyv_conf.selfid) return nullptr;
  client_data* replaced = nullptr;
  client_entry* e = find_client(uid);
  if (e != nullptr) {
    LOG_AT(2, nullptr, "__ one_client2() uid = %i found, is_kyv = %i, is_online = %i, hwkey:%s", uid, e->server,
           e->online_no, hex_key(e->key).c_str());
    e->connect_time = now;
    if (e->server == kyv_conf.selfid && e->online_no != 0) replaced = e->conn;
    e->server = server;
    e->online_no = 0;
    if (memcmp(e->key, key, 16) != 0) memcpy(e->key, key, 16);
  } else {
    LOG_AT(2, nullptr, "__ one_client2() uid = %i not found, is_kyv = %i, is_online = 0", uid, server);
    if (!make_room()) return nullptr;
    client_entry n;
    n.uid = uid;
    n.connect_time = now;
    n.server = server;
    memcpy(n.key, key, 16);
    insert_sorted(n);
  }
  clients_dump();
  return replaced;
}

void client_offline(client_data* c) {
  std::lock_guard<std::mutex> g(table_lock);
  LOG_AT(2, c, "client_offline(uid = %i, is_kyv = %i, is_online = %i, key = %i)", c->uid, c->server_mark,
         c->online ? 1 : 0, c->slot);
  if (c->uid <= 0) return;
  client_entry* e = find_client(c->uid);
  if (e == nullptr) return;
  LOG_AT(2, c, "__ client_offline() uid = %i found, is_kyv = %i, is_online = %i, count = %i", c->uid, e->server,
         e->online_no, e->login_count);
  if (c->server_mark <= 0) {
    if (c->server_mark == -e->server) e->server = e->login_count <= 0 ? 0 : -1;
  } else {
    if (e->login_count > 0) --e->login_count;
    if (c->online && e->server == kyv_conf.selfid) e->server = -1;
    if (e->login_count == 0 && e->server == -1) e->server = 0;
    if (c->online || e->login_count == 0) {
      e->online_no = 0;
      e->conn = nullptr;
    }
  }
  e->change_time = kyv_now();
  clients_dump();
}

void client_offline_peer(int server, int uid) {
  std::lock_guard<std::mutex> g(table_lock);
  LOG_AT(2, nullptr, "client_offline(uid = %i, is_kyv = %i)", uid, -server);
  client_entry* e = find_client(uid);
  if (e == nullptr || server <= 0 || e->server != server) return;
  e->server = e->login_count <= 0 ? 0 : -1;
  e->change_time = kyv_now();
  clients_dump();
}

std::vector<client_entry> clients_online_here() {
  std::lock_guard<std::mutex> g(table_lock);
  std::vector<client_entry> out;
  for (const client_entry& e : table)
    if (e.uid != 0 && e.server == kyv_conf.selfid && e.online_no != 0) out.push_back(e);
  return out;
}

void client_offline_uid(int uid) {
  std::lock_guard<std::mutex> g(table_lock);
  client_entry* e = find_client(uid);
  if (e == nullptr || e->conn != nullptr) return;
  e->server = 0;
  e->online_no = 0;
  e->change_time = kyv_now();
  clients_dump();
}

void clients_sort(client_data* c) {
  std::lock_guard<std::mutex> g(table_lock);
  bool any = false;
  for (client_entry& e : table) {
    if (e.server == c->uid) {
      e.uid = 0;
      any = true;
    }
  }
  if (any) cut_dropped();
  clients_dump();
}

void clients_purge() {
  std::lock_guard<std::mutex> g(table_lock);
  int64_t now = kyv_now();
  bool any = false;
  for (client_entry& e : table) {
    if (e.uid != 0 && e.server == 0 && e.change_time + KYV_CLIENT_PURGE_AGE < now) {
      e.uid = 0;
      any = true;
    }
  }
  if (any) {
    cut_dropped();
    clients_dump();
  }
}

void clients_dump() {
  if (kyv_debug.load() < 4) return;
  for (size_t i = 0; i < table.size(); ++i) {
    const client_entry& e = table[i];
    log_msg(nullptr, "\t\t%i, uid: %i:%i, is_kyv: %i, is_online: %i, time_connect: %i, hwkey:%s ", static_cast<int>(i),
            e.conn ? e.conn->uid : 0, e.uid, e.server, e.online_no, static_cast<int>(e.connect_time),
            hex_key(e.key).c_str());
  }
}

int clients_count() {
  std::lock_guard<std::mutex> g(table_lock);
  return static_cast<int>(table.size());
}

void clients_clear() {
  std::lock_guard<std::mutex> g(table_lock);
  table.clear();
}
