// Socket buffers for tests of a peer that stops reading: a write is cut
// short only when it is larger than every buffer between the writer and that
// peer, and the host decides how large those are unless the test sets them.
// A test sets the buffers it holds and sizes its data from what the kernel
// reports back; a program's own socket is out of its hands, so the data is
// sized from the host's settings instead.
#pragma once

#include <cstddef>
#include <string>

namespace sockbufs {

// A buffer small next to every frame written to outrun it, yet large
// enough for the short exchanges before that.
constexpr int SMALL_BUFFER = 64 << 10;
// The most bytes a test writes to outrun buffers: a host whose buffers
// would need more is skipped.
constexpr size_t MOST_DATA = 256u << 20;

// Set SO_SNDBUF / SO_RCVBUF (a set buffer no longer grows) and return what
// the kernel reports back, about twice the request; -1 when it cannot.
int set_send_buffer(int fd, int bytes);
int set_receive_buffer(int fd, int bytes);
// What the kernel reports for a buffer, set or not; -1 when it cannot.
int send_buffer(int fd);
int receive_buffer(int fd);

// Bytes that outrun buffers reported to hold `held` bytes in all, by a
// clear margin: what is reported counts the kernel's overhead, so less data
// fits, but a send may go one packet past a full buffer.
size_t outrun(size_t held);

// Bytes that outrun a program's send buffer, which no one sets (it starts at
// the default of the host's /proc/sys/net/ipv4/tcp_wmem and may grow to its
// maximum), and a receiver reported to hold `receiver` bytes. 0 when that
// setting cannot be read or would take more than MOST_DATA, with *why
// saying which.
size_t outrun_program(size_t receiver, std::string *why);
// The same for the setting's text, "least default most".
size_t outrun_program(const std::string &tcp_wmem, size_t receiver, std::string *why);

// Bytes that outrun a program's receive buffer, sized alike from
// /proc/sys/net/ipv4/tcp_rmem, and a sender reported to hold `sender` bytes.
size_t outrun_program_receiver(size_t sender, std::string *why);
size_t outrun_program_receiver(const std::string &tcp_rmem, size_t sender, std::string *why);

}  // namespace sockbufs
