#pragma once

// The few socket operations browser mode's server needs, over each OS's own sockets: listening
// on a loopback address, reading and writing without blocking, waiting on many sockets at once,
// and a way for another thread to end that wait. Each OS implements these in a file named for it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvenhalt::net {

// A socket handle of either OS, as a number wide enough for both.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

enum class Loopback { V4, V6 };

struct Listening {
    enum class Outcome {
        Listening,
        // Another socket, perhaps another account's, holds the address and port.
        InUse,
        // The machine has no such loopback address (IPv6 switched off), so nobody can hold it.
        NoSuchAddress,
        Failed,
    };
    Outcome outcome = Outcome::Failed;
    Socket socket = kNoSocket;
    // The port listened on: the one asked for, or the free one the system chose for 0.
    int port = 0;
    // The system's reason, for Failed.
    std::string error;
};

// Listens on 127.0.0.1 or ::1 at the port (0: any free one), without blocking, and so that no
// other program can bind the same address and port beside us to take our connections.
Listening listen_on_loopback(Loopback address, int port);

// A connection waiting on the listening socket, without blocking and without Nagle's delay (an
// answer goes out in pieces, and each would otherwise wait for the browser's delayed
// acknowledgement); kNoSocket when none waits.
Socket accept_connection(Socket listening);

// What receive_some and send_some give besides a byte count; 0 from receive_some means the peer
// closed its side.
inline constexpr std::ptrdiff_t kWouldBlock = -1;
inline constexpr std::ptrdiff_t kBroken = -2;
std::ptrdiff_t receive_some(Socket socket, char* buffer, std::size_t size);
std::ptrdiff_t send_some(Socket socket, const char* data, std::size_t size);
// Sends the end of our side; the client still may send, and we still may read.
void shutdown_sending(Socket socket);
void close_socket(Socket socket);

struct Watch {
    Socket socket = kNoSocket;
    bool want_read = false;
    bool want_write = false;
    // Set by wait_for_sockets.
    bool readable = false;
    bool writable = false;
    bool failed = false;
};

// Waits up to `longest` until a watched socket is ready; false when the wait itself failed.
bool wait_for_sockets(std::vector<Watch>& watches, std::chrono::milliseconds longest);

// Ends a wait from another thread: after wake(), socket() reads as readable until drain().
class Waker {
  public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    bool ok() const { return m_read != kNoSocket; }
    Socket socket() const { return m_read; }
    // Any thread; never blocks.
    void wake();
    void drain();

  private:
    Socket m_read = kNoSocket;
    Socket m_write = kNoSocket;
};

} // namespace morvenhalt::net
