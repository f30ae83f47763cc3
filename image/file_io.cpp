// Regular-file input and whole-file output for the image tools.
#include "image/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace file_io {

namespace {

// Reads errno as it stands at the call, so use it directly after the failed system call.
std::string errno_reason(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Closes the descriptor on every path out of the caller.
struct fd_holder {
    int fd;
    ~fd_holder()
    {
        // A negative fd means there is nothing to close: the open failed, or write_file_atomically
        // has already taken the descriptor back.
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::vector<uint8_t> read_regular_file(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
    fd_holder in{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (in.fd < 0)
        throw error{errno == ENOENT ? std::string("no such file") : errno_reason("cannot read")};
    struct stat st;
    if (::fstat(in.fd, &st) != 0)
        throw error{errno_reason("cannot read")};
    if (S_ISDIR(st.st_mode))
        throw error{"is a directory, not a file"};
    if (S_ISFIFO(st.st_mode))
        throw error{"is a FIFO, not a regular file"};
    if (!S_ISREG(st.st_mode))
        throw error{"is not a regular file"};

    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    for (;;) {
        // A read into a full buffer would ask for 0 bytes and return 0, which looks like the end
        // of the file. Growing first keeps n == 0 unambiguous: a 100-byte file fills 100, grows to
        // 65636, reads 0 and is cut back to 100.
        if (got == bytes.size())
            bytes.resize(bytes.size() + 65536); // the file may have grown
        const ssize_t n = ::read(in.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw error{errno_reason("cannot read")};
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

void write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "out/a.bin" gives "out/.a.bin.XXXXXX": the same directory, so the rename below stays within
    // one file system. mkstemp replaces the X's in tmp itself.
    std::string tmp = folder + "." + name + ".XXXXXX";
    fd_holder out{::mkstemp(tmp.data())};
    if (out.fd < 0)
        throw error{"cannot write " + path + ": " + std::strerror(errno)};

    // mkstemp makes the file private; give it what a new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A umask of 022 gives mode 0644.
    bool ok = ::fchmod(out.fd, 0666 & ~mask) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 counts as failure, so the loop cannot spin without progress.
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    const int fd = out.fd;
    // Disowned before the close, so the destructor cannot close the same number again.
    out.fd = -1;
    // close stands first so that it runs even after a failed write; its own error also prevents
    // the rename.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        // unlink may overwrite errno.
        const int saved = errno;
        ::unlink(tmp.c_str());
        throw error{"cannot write " + path + ": " + std::strerror(saved)};
    }
}

} // namespace file_io
