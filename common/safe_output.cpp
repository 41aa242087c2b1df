#include "common/safe_output.h"

#include <utility>

namespace tessa {

namespace {

const std::string STANDARD_OUTPUT_LABEL = "standard output";

Failure output_failure(Error e) {
    return Failure{std::move(e), Side::Output};
}

Failure temporary_failure(Error e) {
    return Failure{std::move(e), Side::Temporary};
}

}  // namespace

SafeOutput::~SafeOutput() {
    if (held_ != platform::NO_FILE) {
        (void)platform::close_file(held_);  // only ever read back: nothing to lose
    }
    // file_ discards itself unless committed.
}

Failure SafeOutput::keep(Failure f) {
    if (f && !failure_) {
        failure_ = f;
    }
    return f;
}

Failure SafeOutput::open(const char *path) {
    standard_ = false;
    direct_ = false;
    pending_ = false;
    Error e = file_.open(path);
    staged_ = !e && file_.staged();
    return keep(output_failure(std::move(e)));
}

void SafeOutput::open_when_written(const char *path) {
    path_ = path;
    pending_ = true;
}

Failure SafeOutput::open_named() {
    if (!pending_) {
        return {};
    }
    pending_ = false;
    return open(path_.c_str());
}

void SafeOutput::open_standard_output() {
    standard_ = true;
    direct_ = false;
    pending_ = false;
    staged_ = false;
}

void SafeOutput::open_standard_output_directly() {
    open_standard_output();
    direct_ = true;
}

const std::string &SafeOutput::label() const {
    return standard_ ? STANDARD_OUTPUT_LABEL : pending_ ? path_ : file_.label();
}

platform::FileHandle SafeOutput::target() const {
    return standard_ ? platform::standard_output() : file_.handle();
}

Failure SafeOutput::write_at(std::uint64_t offset, const void *data, std::size_t n) {
    return keep(write(offset, data, n));
}

Failure SafeOutput::write(std::uint64_t offset, const void *data, std::size_t n) {
    if (Failure f = open_named()) {
        return f;
    }
    if (direct_) {
        reached_ = true;
        if (Error e = platform::write_full(target(), data, n)) {
            return output_failure(std::move(e));
        }
        end_ = offset + n > end_ ? offset + n : end_;
        return {};
    }
    if (staged_) {
        Error e = platform::pwrite_full(file_.handle(), data, n, offset);
        if (!e) {
            end_ = offset + n > end_ ? offset + n : end_;
            return {};
        }
        // A staged output that runs out of room may still fit in place of
        // the old file (see reserve()).
        if (!platform::no_room(e)) {
            return output_failure(std::move(e));
        }
        if (Failure moved = unstage()) {
            return moved;
        }
    }
    return hold_back(offset, data, n);
}

Failure SafeOutput::append(const void *data, std::size_t n) {
    if (n == 0) {
        return {};
    }
    return keep(write(end_, data, n));
}

Failure SafeOutput::hold_back(std::uint64_t offset, const void *data, std::size_t n) {
    if (Failure f = make_held()) {
        return f;
    }
    if (Error e = platform::pwrite_full(held_, data, n, offset)) {
        return temporary_failure(std::move(e));
    }
    end_ = offset + n > end_ ? offset + n : end_;
    return {};
}

Failure SafeOutput::make_held() {
    if (held_ == platform::NO_FILE) {
        if (Error e = platform::open_anonymous_temp(&held_)) {
            held_ = platform::NO_FILE;
            return temporary_failure(std::move(e));
        }
    }
    return {};
}

Failure SafeOutput::unstage() {
    staged_ = false;
    if (Failure f = make_held()) {
        return f;
    }
    platform::CopyProgress progress;
    if (Error e = platform::copy_range(file_.handle(), 0, held_, 0, end_, nullptr, 0, &progress)) {
        return Failure{std::move(e), progress.failed_reading ? Side::Output : Side::Temporary};
    }
    return {};
}

// The other half of what a full disk changes: a replacement with room for
// the new file, perhaps, but not beside the old one writes the old one in
// place.
Error SafeOutput::reserve(std::uint64_t size) {
    Error e = file_.reserve(size);
    if (!e || !platform::no_room(e) || !file_.replaces_existing()) {
        return e;
    }
    if (Error moved = file_.write_in_place()) {
        return moved;
    }
    return file_.reserve(size);
}

Failure SafeOutput::write_whole(const void *data, std::size_t size) {
    return keep(put_whole(data, size));
}

Failure SafeOutput::put_whole(const void *data, std::size_t size) {
    if (Failure f = open_named()) {
        return f;
    }
    if (!standard_) {
        if (Error e = reserve(size)) {
            return output_failure(std::move(e));
        }
    }
    reached_ = standard_ || !file_.staged();
    if (Error e = platform::write_full(target(), data, size)) {
        return output_failure(std::move(e));
    }
    end_ = size;
    return standard_ ? Failure{} : output_failure(file_.commit());
}

Failure SafeOutput::commit(void *buffer, std::size_t capacity) {
    return keep(finish(buffer, capacity));
}

Failure SafeOutput::finish(void *buffer, std::size_t capacity) {
    if (Failure f = open_named()) {
        return f;
    }
    if (direct_) {
        return {};
    }
    if (staged_) {
        return output_failure(file_.commit());
    }
    if (!standard_) {
        if (Error e = reserve(end_)) {
            return output_failure(std::move(e));
        }
    }
    if (Failure f = copy_out(target(), buffer, capacity)) {
        return f;
    }
    return standard_ ? Failure{} : output_failure(file_.commit());
}

Failure SafeOutput::copy_out(platform::FileHandle to, void *buffer, std::size_t capacity) {
    if (end_ == 0) {
        return {};
    }
    platform::CopyProgress progress;
    Error e = platform::copy_range(held_, 0, to, platform::AT_POSITION, end_, buffer, capacity,
                                   &progress);
    // A write was made, even one that failed part way.
    if (progress.written > 0 || !e || !progress.failed_reading) {
        reached_ = true;
    }
    if (e) {
        return Failure{std::move(e), progress.failed_reading ? Side::Temporary : Side::Output};
    }
    return {};
}

}  // namespace tessa
