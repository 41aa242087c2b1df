/*
 * Hands out the input as UTF-8 text, one block at a time. next() asks read_block() for up to BLOCK
 * bytes, either by pointing into the caller's memory or by reading the file into read_buffer_. On
 * the first block it strips any byte-order mark and picks the encoding. UTF-8 blocks are handed
 * out as they stand, while UTF-16 blocks are turned into UTF-8 in utf8_ by decode_utf16(), which
 * carries a split unit (odd_byte_) and a waiting high surrogate (high_) across block boundaries.
 * last_ keeps each piece handed out so that unread() can replay it.
 */
#include "packer/json_text.h"

#include <cstdio>

namespace tessa::packer {

namespace {

// Writes c as one to four bytes of UTF-8 and returns the position after them. For example, 0xE9
// becomes 0xC3 0xA9.
char *put_utf8(char *o, std::uint32_t c) {
    if (c < 0x80) {
        *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *o++ = static_cast<char>(0xC0 | (c >> 6));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *o++ = static_cast<char>(0xE0 | (c >> 12));
        *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *o++ = static_cast<char>(0xF0 | (c >> 18));
        *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return o;
}

}  // namespace

JsonText::JsonText(platform::FileHandle file) : file_(file), read_buffer_(new char[BLOCK]) {}

JsonText::JsonText(const void *data, std::size_t size)
    : memory_(static_cast<const char *>(data)), memory_size_(size) {}

bool JsonText::read_block() {
    // Memory mode copies nothing: raw_ points into the caller's bytes. Once memory_used_ reaches
    // memory_size_, left is 0 and the read reports the end.
    if (file_ == platform::NO_FILE) {
        const std::size_t left = memory_size_ - memory_used_;
        raw_ = memory_ + memory_used_;
        raw_size_ = left < BLOCK ? left : BLOCK;
        memory_used_ += raw_size_;
    } else {
        raw_ = read_buffer_.get();
        read_error_ = platform::read_full(file_, read_buffer_.get(), BLOCK, &raw_size_);
        // A failed read is treated as the end of the input, and read_error_ keeps the reason for
        // it.
        if (read_error_) {
            raw_size_ = 0;
        }
    }
    return raw_size_ > 0;
}

bool JsonText::next(const char *&text, std::size_t &size) {
    if (replay_) {
        replay_ = false;
        text = last_;
        size = last_size_;
        return true;
    }
    while (!done_) {
        if (!read_block()) {
            done_ = true;
            // A read error takes precedence. Otherwise, UTF-16 that ends on half a unit or on a
            // high surrogate is reported as invalid.
            if (!read_error_ && encoding_ != Encoding::Utf8) {
                if (odd_pending_) {
                    invalid_ = "invalid UTF-16: odd number of bytes";
                } else if (high_ != 0) {
                    fail_unpaired(high_);
                }
            }
            break;
        }
        if (!started_) {
            // The first block holds the whole input or BLOCK bytes of it:
            // enough to see a mark.
            started_ = true;
            const auto *b = reinterpret_cast<const unsigned char *>(raw_);
            std::size_t mark = 0;
            // The mark is looked for only in the first block. A UTF-8 mark leaves the encoding as
            // UTF-8 but sets marked_.
            if (raw_size_ >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
                mark = 3;
            } else if (raw_size_ >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
                encoding_ = Encoding::Utf16Le;
                mark = 2;
            } else if (raw_size_ >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
                encoding_ = Encoding::Utf16Be;
                mark = 2;
            }
            marked_ = mark != 0;
            raw_ += mark;
            raw_size_ -= mark;
            if (encoding_ != Encoding::Utf8) {
                utf8_.reset(new char[MAX_PIECE]);
            }
        }
        if (encoding_ == Encoding::Utf8) {
            text = raw_;
            size = raw_size_;
        } else {
            text = utf8_.get();
            if (!decode_utf16(&size)) {
                // Any text decoded before the fault is still handed out by this call, but no
                // further block is read.
                done_ = true;  // after the text before the fault
            }
        }
        // A block that gives no text goes round the loop for the next block. Examples are a block
        // holding only a mark, or a single UTF-16 byte held back in odd_byte_.
        if (size > 0) {
            last_ = text;
            last_size_ = size;
            return true;
        }
    }
    return false;
}

bool JsonText::decode_utf16(std::size_t *size) {
    const auto *p = reinterpret_cast<const unsigned char *>(raw_);
    const unsigned char *const end = p + raw_size_;
    const bool le = encoding_ == Encoding::Utf16Le;
    char *const start = utf8_.get();
    char *o = start;
    bool ok = true;
    for (;;) {
        std::uint32_t u;
        if (odd_pending_) {
            if (p == end) {
                break;
            }
            // The byte held back from the previous block is the first byte of the unit. In
            // little-endian order, 0x41 followed by 0x00 gives 0x0041.
            u = le ? odd_byte_ | (p[0] << 8u) : (odd_byte_ << 8u) | p[0];
            ++p;
            odd_pending_ = false;
        } else if (end - p >= 2) {
            u = le ? p[0] | (p[1] << 8u) : (p[0] << 8u) | p[1];
            p += 2;
        } else {
            if (p != end) {
                odd_byte_ = *p;
                odd_pending_ = true;
            }
            break;
        }
        if (high_ != 0) {
            // A high surrogate whose next unit is not a low one is reported as the unpaired unit.
            if (u < 0xDC00 || u > 0xDFFF) {
                fail_unpaired(high_);
                ok = false;
                break;
            }
            // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            o = put_utf8(o, 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00));
            high_ = 0;
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            // high_ stays set across the end of a block until the next unit arrives.
            high_ = u;  // its low half comes next
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            fail_unpaired(u);
            ok = false;
            break;
        } else {
            o = put_utf8(o, u);
        }
    }
    *size = static_cast<std::size_t>(o - start);
    return ok;
}

void JsonText::fail_unpaired(std::uint32_t unit) {
    char text[48];
    std::snprintf(text, sizeof text, "invalid UTF-16: unpaired surrogate U+%04X",
                  static_cast<unsigned>(unit));
    invalid_ = text;
}

}  // namespace tessa::packer
