// A completion port over epoll.
//
// The message server's network layer is written against a completion model:
// it posts an operation (accept, connect, receive, send, disconnect, or a
// user post) and later takes exactly one completion for it from the port.
// This class gives that contract on Linux. Every operation except Post() is
// started and completed on one thread (the thread that calls Wait());
// Post() may be called from any thread.
//
// Rules shared by every operation:
//  - The operation record (Overlapped) belongs to the caller and must stay
//    alive until its completion has been taken by Wait(), or until the
//    operation was dropped by Disconnect() on its socket.
//  - An operation never completes inside the call that starts it: even an
//    operation that could be finished at once is delivered by a later Wait(),
//    as a completion port would.
//  - At most one receive and one send may be pending per socket at a time;
//    any number of accepts may be pending on a listening socket.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace iocp {

// Operation kinds. The values are the network layer's own operation codes,
// so a completion can be logged with the same number the caller posted.
enum OpKind : uint32_t {
  kOpRead = 1,
  kOpSend = 2,
  kOpAccept = 32,
  kOpJob = 64,
  kOpConnect = 256,
  kOpStart = 512,
  kOpDisconnect = 1024,
};

// One pending operation. The caller sets `kind` and `ctx` (its own record);
// the port fills the rest.
struct Overlapped {
  uint32_t kind = 0;
  void* ctx = nullptr;
  // Filled by the port when an accept completes: the new socket and the
  // remote address. The new socket is not attached to any port.
  int accepted_fd = -1;
  sockaddr_in peer{};
};

// Work a send does on the caller's bytes right before its system call
// (Port::Send): fn(ctx, data, n). None when fn is null.
struct SendTransform {
  void (*fn)(void* ctx, uint8_t* data, size_t n) = nullptr;
  void* ctx = nullptr;
  uint8_t* data = nullptr;
  size_t n = 0;

  // Runs the work, once: afterwards the transform is none.
  void Run() {
    if (fn != nullptr) fn(ctx, data, n);
    fn = nullptr;
  }
};

// Work the port does on every byte it receives for a socket, in stream
// order, right after the system call that read it (Port::SetRecvTransform):
// fn(ctx, data, n). None when fn is null.
struct RecvTransform {
  void (*fn)(void* ctx, uint8_t* data, size_t n) = nullptr;
  void* ctx = nullptr;
};

// One completion taken from the port.
struct Completion {
  uintptr_t key = 0;           // the key the socket was attached with, or the key given to Post()
  Overlapped* ov = nullptr;    // the operation that completed
  uint32_t bytes = 0;          // bytes moved (0 on a receive: the peer closed); Post(): the caller's value
  int error = 0;               // 0, or the errno of a failed operation
};

class Port {
 public:
  // Creates a port; nullptr when epoll or its eventfd cannot be made (errno
  // kept). With send_threads > 0 the system calls of sends run on that many
  // threads of the port instead of the thread that calls Wait(): sending
  // into a loopback or LAN socket does the receiving side's work and wakes
  // its reader inside the call, which would otherwise serialise every send
  // of the server on one thread. The contract is the same either way.
  static std::unique_ptr<Port> Create(int send_threads = 0);
  virtual ~Port() = default;

  // Attaches a socket under a completion key and makes it non-blocking.
  // With watch_input, epoll watches the socket's input from now on, as if
  // a receive had already waited on it: for a socket that will always have
  // a receive posted (an accepted connection), whose first receive then
  // waits for epoll's report of the first bytes without asking the kernel
  // first or changing the registration. 0, or -1 with errno.
  virtual int Attach(int fd, uintptr_t key, bool watch_input = false) = 0;

  // Receives up to `len` bytes into `buf`. Completes once some bytes have
  // arrived (bytes > 0), the peer has closed (bytes == 0), or with an error.
  // 0 when started, -1 with errno when refused at once (nothing will complete).
  //
  // The port reads ahead: a receive smaller than its read-ahead buffer takes
  // whatever the socket holds (up to the buffer) in one system call, hands
  // the caller what it asked for, and keeps the rest for the following
  // receives, which then complete without a system call. A receive at least
  // as large as the buffer reads straight into `buf` (after any bytes still
  // kept). Bytes always arrive in stream order, and a peer's close or an
  // error is delivered only after every byte received before it.
  virtual int Recv(int fd, void* buf, size_t len, Overlapped* ov) = 0;

  // From now on, each read of `fd` from the kernel into the read-ahead
  // buffer first asks the kernel to delay its acknowledgement of the bytes
  // read (TCP_QUICKACK off), so that it rides on the next bytes sent back
  // or on the delayed-acknowledgement timer. Without it the kernel
  // acknowledges at once on a read whenever the connection's answers come
  // later than its acknowledgement delay (answers after a database commit,
  // confirmations that get no answer), and on loopback that send and the
  // peer's handling of it run inside the read's system call. For peers
  // that do not hold small writes back for acknowledgements (TCP_NODELAY).
  // 0, or -1 with errno EBADF for a socket that is not attached. On the
  // thread that calls Wait().
  virtual int DelayAcks(int fd) = 0;

  // Takes `len` bytes of `fd`'s stream at once from the bytes the port
  // keeps read ahead, without a system call or a completion: true with them
  // copied to `buf` (already run through the receive transform, as a
  // receive would hand them out) when no receive is pending on `fd` and at
  // least `len` bytes are kept; otherwise false, and nothing is taken. For
  // a caller that reads a frame in pieces and would only go round the port
  // for bytes already here. On the thread that calls Wait().
  virtual bool RecvKept(int fd, void* buf, size_t len) = 0;

  // Whether a receive on `fd` would complete without waiting: the port
  // holds read-ahead bytes for it, or epoll has reported input or the
  // peer's end since the last receive took from the kernel. Never a system
  // call: bytes that arrived since epoll last reported count from the next
  // Wait() on, and bytes left in the kernel by a receive that filled its
  // buffer are not seen (a hint, not a promise). false while a receive is pending on
  // `fd` (what arrives is that receive's), and for a socket that is not
  // attached (errno EBADF). On the thread that calls Wait(); nothing
  // completes because of it.
  virtual bool InputWaiting(int fd) = 0;

  // From now on, runs tf.fn once over every byte received for `fd` that
  // has not been handed to the caller yet: at once over the bytes the port
  // keeps read ahead, and later over each read from the kernel, right after
  // its system call (on the thread that calls Wait()), before any of it is
  // handed out: a whole read-ahead buffer in one call, such as a stream
  // cipher over what came in, instead of one call per receive. Bytes a
  // receive has already taken (a pending receive's completion not yet taken
  // from Wait() included) are not touched; the caller sets the transform
  // where its stream changes and no receive is pending. A null tf.fn ends
  // it. 0, or -1 with errno EBADF for a socket that is not attached. On the
  // thread that calls Wait(); tf.fn and what it uses stay valid until the
  // socket is ended or the transform is replaced.
  virtual int SetRecvTransform(int fd, const RecvTransform& tf) = 0;

  // Sends up to `len` bytes from `buf`. Completes when some of them (at
  // least one) have been written, or with an error. The caller posts the
  // rest. 0 when started, -1 with errno when refused at once.
  //
  // With `tf` set, the port first runs tf.fn over the tf.n bytes at tf.data
  // (bytes of the caller's that the send or a later one writes, such as the
  // send's own bytes encrypted in place by the connection's cipher), once,
  // on the thread that makes the send's system call: a send thread's then,
  // not the caller's. The caller touches neither those bytes nor what tf.fn
  // uses until the send has completed.
  virtual int Send(int fd, const void* buf, size_t len, Overlapped* ov, const SendTransform& tf = {}) = 0;

  // Accepts one connection on a listening socket attached to this port.
  // Completes with ov->accepted_fd (already non-blocking and close-on-exec)
  // and ov->peer filled, or with an error.
  // 0 when started, -1 with errno when refused at once.
  virtual int Accept(int listen_fd, Overlapped* ov) = 0;

  // Connects an attached, unconnected socket. Completes when the connection
  // is established (error 0) or has failed (error set).
  // 0 when started, -1 with errno when refused at once.
  virtual int Connect(int fd, const sockaddr_in& addr, Overlapped* ov) = 0;

  // Ends a socket: every other operation pending on it is dropped without a
  // completion, bytes read ahead for it are dropped, the socket is shut
  // down, taken off the port and closed, and `ov` completes once. The caller must not use `fd` afterwards.
  // A send whose system call is under way on a send thread is let finish
  // first: `ov` completes, and the socket is closed, only after it, so the
  // caller's buffer stays in use until then and the descriptor's number
  // cannot be handed to another socket while the call still uses it.
  // Completions of its operations that finished but were not yet taken are
  // dropped too. 0 when started; -1 with errno when refused (EBADF: `fd` is
  // not attached), and then nothing was done to `fd`: it is still the caller's.
  //
  // With linger_ms > 0 the end is an orderly close: only the sending side
  // is shut down, so the peer gets every byte already sent and then the end
  // of the stream, and the port goes on reading and dropping whatever the
  // peer still sends until the peer ends its side, an error comes, or
  // linger_ms have passed; only then is the descriptor closed. (Closed with
  // bytes of the peer unread, or meeting more of them after the close, the
  // system resets the connection and drops what was still queued for the
  // peer.) `ov` completes as it would without lingering; the descriptor
  // stays the port's until it is closed, and no completion concerns it.
  // Past a bound on the sockets lingering at once, a socket is closed at once.
  virtual int Disconnect(int fd, Overlapped* ov, int linger_ms = 0) = 0;

  // Queues a completion from any thread: Wait() returns it with this key,
  // operation and byte count. 0, or -1 when the port is being destroyed.
  virtual int Post(uintptr_t key, Overlapped* ov, uint32_t bytes) = 0;

  // Stops the send threads, once no Wait() runs any more and before the
  // caller closes sockets that still have operations pending: a send
  // still queued then is dropped (it never completes), and none is under
  // way on a descriptor afterwards. The port then makes no more sends.
  virtual void StopSendThreads() = 0;

  // Takes the next completion. timeout_ms < 0 waits without limit.
  // true with *out filled, false when the time ran out.
  virtual bool Wait(Completion* out, int timeout_ms) = 0;
};

}  // namespace iocp
