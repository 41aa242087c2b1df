#include "converter/codes_writer.h"

#include <sys/uio.h>
#include <unistd.h>
#include <bit>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/codes_format.h"
#include "common/le.h"
#include "common/platform/platform.h"

namespace {

// Small records are gathered into this block; long runs of code lines are
// written straight from the model instead of being copied into it.
constexpr std::size_t BLOCK_SIZE = 256 * 1024;
constexpr std::size_t DIRECT_LINES_BYTES = 4096;
constexpr int MAX_IOV = IOV_MAX < 1024 ? IOV_MAX : 1024;

// Where the serialised bytes go, a batch of spans at a time.
class Sink {
  public:
    virtual ~Sink() = default;
    // Takes all bytes of the spans, in order; false with errno set on failure.
    virtual bool put(iovec *spans, int count) = 0;
};

class FdSink final : public Sink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool put(iovec *spans, int count) override {
        while (count > 0) {
            const ssize_t n = ::writev(fd_, spans, count);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if (n == 0) {
                errno = ENOSPC;  // a file or device that takes nothing is full
                return false;
            }
            // Skip what was written, resuming partway through a span.
            auto left = static_cast<std::size_t>(n);
            while (count > 0 && left >= spans->iov_len) {
                left -= spans->iov_len;
                ++spans;
                --count;
            }
            if (count > 0) {
                spans->iov_base = static_cast<char *>(spans->iov_base) + left;
                spans->iov_len -= left;
            }
        }
        return true;
    }

  private:
    int fd_;
};

class StringSink final : public Sink {
  public:
    explicit StringSink(std::string &out) : out_(out) {}
    bool put(iovec *spans, int count) override {
        for (int i = 0; i < count; ++i) {
            out_.append(static_cast<const char *>(spans[i].iov_base), spans[i].iov_len);
        }
        return true;
    }

  private:
    std::string &out_;
};

// Serialises the model into spans: small fields copied into the block, long
// line arrays referenced where they are. Everything referenced must stay put
// until the next flush, which the model guarantees.
class Emitter {
  public:
    Emitter(Sink &sink, unsigned char *block) : sink_(sink), block_(block) {}

    bool bytes(const void *p, std::size_t n) {
        if (used_ + n > BLOCK_SIZE && !flush()) {
            return false;
        }
        std::memcpy(block_ + used_, p, n);
        used_ += n;
        return true;
    }

    bool reference(const void *p, std::size_t n) {
        if (count_ + 2 > MAX_IOV && !flush()) {
            return false;
        }
        close_segment();
        spans_[count_++] = iovec{const_cast<void *>(p), n};
        return true;
    }

    bool flush() {
        close_segment();
        const bool ok = count_ == 0 || sink_.put(spans_, count_);
        used_ = 0;
        segment_ = 0;
        count_ = 0;
        return ok;
    }

  private:
    // Turns the block bytes added since the last span into a span.
    void close_segment() {
        if (used_ > segment_) {
            spans_[count_++] = iovec{block_ + segment_, used_ - segment_};
            segment_ = used_;
        }
    }

    Sink &sink_;
    unsigned char *block_;
    std::size_t used_ = 0;
    std::size_t segment_ = 0;  // start of the block bytes not yet in a span
    iovec spans_[MAX_IOV];
    int count_ = 0;
};

// A count, the size byte, and the name with its 0 byte: 3 + name_size bytes.
bool emit_record_head(Emitter &out, std::int16_t count, std::uint8_t name_size, const char *name) {
    assert(name_size >= 1 && std::strlen(name) + 1 == name_size);
    // The size byte decides how many bytes follow, so the two always agree.
    const std::size_t length = name_size > 0 ? name_size - 1u : 0;
    unsigned char head[3 + 255];
    tessa::store_u16le(head, static_cast<std::uint16_t>(count));
    head[2] = name_size;
    std::memcpy(head + 3, name, length);
    head[3 + length] = 0;
    return out.bytes(head, 3 + length + 1);
}

bool emit_lines(Emitter &out, const CodeLine *lines, std::size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        // A CodeLine array has the file's byte layout on this host.
        const std::size_t size = n * CODE_LINE_BYTES;
        return size >= DIRECT_LINES_BYTES ? out.reference(lines, size) : out.bytes(lines, size);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char b[CODE_LINE_BYTES];
            tessa::store_u32le(b, lines[i].word0);
            tessa::store_u32le(b + 4, lines[i].word1);
            if (!out.bytes(b, sizeof b)) {
                return false;
            }
        }
        return true;
    }
}

bool emit_codes(const CodesFile &codes, Emitter &out) {
    std::uint8_t header[CODES_HEADER_SIZE];
    encode_codes_header(CodesHeader{codes.checksum, codes.payload_size, codes.group_count,
                                    codes.cheat_count, codes.line_count},
                        header);
    if (!out.bytes(header, sizeof header)) {
        return false;
    }
    for (std::uint32_t g = 0; g < codes.group_count; ++g) {
        const CodesGroup &group = codes.groups[g];
        if (!emit_record_head(out, group.cheat_count, group.name_size, group.name)) {
            return false;
        }
        for (std::int16_t c = 0; c < group.cheat_count; ++c) {
            const CodesCheat &cheat = group.cheats[c];
            if (!emit_record_head(out, cheat.line_count, cheat.name_size, cheat.name)) {
                return false;
            }
            if (cheat.line_count > 0 &&
                !emit_lines(out, cheat.lines, static_cast<std::size_t>(cheat.line_count))) {
                return false;
            }
        }
    }
    return out.flush();
}

Fault emit_to(const CodesFile &codes, Sink &sink) {
    auto *block = static_cast<unsigned char *>(std::malloc(BLOCK_SIZE));
    if (block == nullptr) {
        return Fault{FaultKind::NoMemory, ENOMEM};
    }
    Emitter out(sink, block);
    const bool ok = emit_codes(codes, out);
    const int error = errno;
    std::free(block);
    return ok ? NO_FAULT : Fault{FaultKind::System, error};
}

}  // namespace

Fault write_codes_fd(const CodesFile &codes, int fd) {
    FdSink sink(fd);
    return emit_to(codes, sink);
}

void encode_codes(const CodesFile &codes, std::string &out) {
    StringSink sink(out);
    emit_to(codes, sink);
}

Fault write_codes_file(const CodesFile &codes, const char *path, std::string *report_as) {
    tessa::platform::OutputFile file;
    const auto fail = [&](const tessa::Error &e) {
        if (report_as != nullptr && !file.label().empty()) {
            *report_as = file.label();
        }
        return e.kind == tessa::ErrorKind::NoMemory ? Fault{FaultKind::NoMemory, ENOMEM}
                                                    : Fault{FaultKind::System, e.code};
    };
    if (tessa::Error e = file.open(path)) {
        return fail(e);
    }
    // The whole output is ready in the model: its room is reserved before a
    // byte is written, so that a file written in place is never left cut short
    // by a full disk.
    if (tessa::Error e = file.reserve(std::uint64_t{CODES_HEADER_SIZE} + codes.payload_size)) {
        return fail(e);
    }
    if (Fault f = write_codes_fd(codes, static_cast<int>(file.handle()))) {
        file.discard();
        if (report_as != nullptr) {
            *report_as = file.label();
        }
        return f;
    }
    if (tessa::Error e = file.commit()) {
        return fail(e);
    }
    return NO_FAULT;
}
