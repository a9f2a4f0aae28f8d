/*
 * Reads the tags and audio properties of music files through TagLib into a track_info, and packs
 * such a record into bytes and back. One read opens the file, wraps the descriptor in a stream
 * that limits how much searching TagLib may do, then copies what TagLib found into the host's
 * fields. The batch form runs that same read over many paths with a shared counter and one result
 * slot per path. The writer and the byte reader must agree field by field, in the same order.
 * Reading and unpacking both finish by compacting the info and handing its technical fields to the
 * shared pool.
 */
#include "player/embedded/track_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/helpers.h"
#include "player/embedded/shared_fields.h"

namespace pelorine::player {
namespace {

// TagLib reports every unreadable file on standard error; the player decides itself what to say.
class quiet_listener final : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

// TagLib keeps the bare pointer, so the listener is static and outlives each read. The once flag
// lets several reader threads call this together, with just one of them installing it.
void silence_taglib() {
    static quiet_listener listener;
    static std::once_flag once;
    std::call_once(once, [] { TagLib::setDebugListener(&listener); });
}

/// The file as TagLib reads it: a small file is read in one go and served from memory; a larger
/// one keeps its first block in memory and reads the rest where asked. TagLib looks for tags and
/// frames byte by byte through whatever a file holds before them, so reads in small steps share
/// a budget: once it is spent (a zero-filled download, say) they find the end of the file, and
/// the file reads as one without tags. A read of a whole tag or picture is not counted. Every
/// read ends at once when `stop` is requested. Read only; one thread.
class bounded_stream final : public TagLib::IOStream {
public:
    // The descriptor is borrowed: nothing here closes it, so the caller must keep it open as long
    // as the stream. The size is fixed now, and a file that grows later is still read only up to
    // it.
    bounded_stream(const std::string& path, int fd, std::uint64_t size, std::stop_token stop)
        : path_(path), fd_(fd), size_(static_cast<long>(size)), stop_(std::move(stop)) {
        auto head = static_cast<std::size_t>(std::min<std::uint64_t>(size, track_read_limits::whole_file_bytes));
        head_.resize(head);
        std::size_t got = 0;
        // pread may return less than asked, so the loop goes on until the block is full, the file
        // ends or a read fails.
        while (got < head) {
            auto n = ::pread(fd_, head_.data() + got, head - got, static_cast<off_t>(got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // Cut to what really arrived, so that readBlock never serves unfilled bytes as file
        // content; offsets beyond this go to pread.
        head_.resize(got);
    }

    TagLib::FileName name() const override { return path_.c_str(); }
    // An empty result means end of file to TagLib, and it stands equally for a requested stop, a
    // position at or past the end and a spent budget. The position then stays where it was.
    TagLib::ByteVector readBlock(unsigned long length) override {
        if (stop_.stop_requested() || pos_ >= size_ || length == 0) return {};
        // Lengths come from the file's own fields: anything past its end is cut at the end.
        auto n = static_cast<std::size_t>(std::min<unsigned long>(length, static_cast<unsigned long>(size_ - pos_)));
        // The length after cutting decides, so a 100 KiB request with 10 KiB left counts as a
        // small read of 10 KiB. Reads served from memory count as well, since the budget limits
        // the search and not just the disk access.
        if (n <= small_read_bytes) {
            if (scanned_ >= track_read_limits::scan_bytes) return {};
            scanned_ += n;
        }
        TagLib::ByteVector out;
        auto at = static_cast<std::size_t>(pos_);
        // Memory serves a read only when it holds all of it; one that straddles the end of the
        // block goes wholly to pread.
        if (at + n <= head_.size()) {
            out.setData(head_.data() + at, static_cast<unsigned>(n));
        } else {
            out.resize(static_cast<unsigned>(n));
            std::size_t got = 0;
            while (got < n) {
                auto r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(at + got));
                if (r <= 0) break;
                got += static_cast<std::size_t>(r);
            }
            // After a short or failed read only the bytes received are returned, and the position
            // moves by that many.
            out.resize(static_cast<unsigned>(got));
        }
        pos_ += static_cast<long>(out.size());
        return out;
    }
    // The editing calls of the interface do nothing, in keeping with readOnly().
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    // Offsets from the end are negative: in a 1000-byte file, End with -128 gives 872. A result
    // below zero becomes 0, while one past the end is kept and makes readBlock return nothing.
    void seek(long offset, Position p) override {
        long base = p == Beginning ? 0 : p == Current ? pos_ : size_;
        pos_ = std::max(0L, base + offset);
    }
    long tell() const override { return pos_; }
    long length() override { return size_; }
    void truncate(long) override {}

private:
    // TagLib's own search steps are 1 KiB; anything up to this counts as a step of a search.
    static constexpr std::size_t small_read_bytes = 64 * 1024;

    std::string path_;
    int fd_;
    long size_;
    std::stop_token stop_;
    std::vector<char> head_;
    long pos_ = 0;
    // Running total for the stream's whole life; seeking back does not give any budget back.
    std::size_t scanned_ = 0;
};

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char may hold for bytes above 127,
    // hence the cast to unsigned char.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Finds the format from the class of the TagLib file object. bits_per_sample stays 0 where it is
// not looked up, and an unlisted class gives an empty name; the caller leaves out either field in
// that case.
std::string codec_of(TagLib::File* file, int& bits_per_sample) {
    bits_per_sample = 0;
    if (auto f = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        auto p = f->audioProperties();
        if (!p) return "PCM";
        bits_per_sample = p->bitsPerSample();
        return p->format() == 3 ? "PCM (floating point)" : "PCM";
    }
    if (auto f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
        if (auto p = f->audioProperties()) bits_per_sample = p->bitsPerSample();
        return "PCM";
    }
    if (auto f = dynamic_cast<TagLib::FLAC::File*>(file)) {
        if (auto p = f->audioProperties()) bits_per_sample = p->bitsPerSample();
        return "FLAC";
    }
    if (dynamic_cast<TagLib::MPEG::File*>(file)) return "MP3";
    if (dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) return "Vorbis";
    if (dynamic_cast<TagLib::Ogg::Opus::File*>(file)) return "Opus";
    // TagLib's FLAC in Ogg is a class of its own, not derived from the plain FLAC file, so it
    // needs this second test.
    if (dynamic_cast<TagLib::Ogg::FLAC::File*>(file)) return "FLAC";
    if (dynamic_cast<TagLib::Ogg::Speex::File*>(file)) return "Speex";
    if (auto f = dynamic_cast<TagLib::MP4::File*>(file)) {
        auto p = f->audioProperties();
        // An MP4 file whose properties are missing is named AAC too, as is any codec other than
        // ALAC.
        return p && p->codec() == TagLib::MP4::Properties::ALAC ? "ALAC" : "AAC";
    }
    if (dynamic_cast<TagLib::ASF::File*>(file)) return "WMA";
    if (dynamic_cast<TagLib::APE::File*>(file)) return "Monkey's Audio";
    if (dynamic_cast<TagLib::WavPack::File*>(file)) return "WavPack";
    if (dynamic_cast<TagLib::MPC::File*>(file)) return "Musepack";
    if (dynamic_cast<TagLib::TrueAudio::File*>(file)) return "TTA";
    return {};
}

// Little-endian length-prefixed fields; version 1.
constexpr std::uint8_t stored_version = 1;

// Lowest byte first, whatever the machine's own order: 258 is written as 2, 1, 0, 0.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_text(std::vector<std::uint8_t>& out, const std::string& s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// Takes fields off the front of the data in the order they were written. Each call checks the
// remaining length first and returns false when it is too short. pos_ never passes the end of the
// data.
class reader {
public:
    explicit reader(std::span<const std::uint8_t> d) : data_(d) {}
    bool u8(std::uint8_t& v) {
        if (pos_ + 1 > data_.size()) return false;
        v = data_[pos_++];
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (pos_ + 4 > data_.size()) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{data_[pos_++]} << (8 * i);
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (pos_ + 8 > data_.size()) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{data_[pos_++]} << (8 * i);
        return true;
    }
    bool text(std::string& s) {
        std::uint32_t n;
        // The length is compared with what remains instead of being added to pos_, so a huge
        // stored value cannot wrap around. The subtraction is sound because pos_ is at most the
        // data size.
        if (!u32(n) || n > data_.size() - pos_) return false;
        s.assign(reinterpret_cast<const char*>(data_.data() + pos_), n);
        pos_ += n;
        return true;
    }
    bool at_end() const { return pos_ == data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace

// Never reports failure as such: the result simply holds less. A path that is not a regular file
// gives an empty record, and a file TagLib cannot take gives its size alone.
track_info read_track_info(const std::string& native_path, std::stop_token stop) {
    silence_taglib();
    track_info out;
    // Without O_NONBLOCK, opening a named pipe that has no writer would wait for one; here it
    // returns and the regular-file check below turns it away.
    host::unique_fd fd(::open(native_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!fd) {
        // A file that exists but cannot be opened still has a size.
        if (::stat(native_path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out.file_size = static_cast<std::uint64_t>(st.st_size);
        return out;
    }
    // Asks the open descriptor and not the path, so type and size belong to the very file being
    // read even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
    out.file_size = static_cast<std::uint64_t>(st.st_size);

    // The order of these locals matters: ref uses stream and stream uses fd, and destruction runs
    // in reverse, so each outlives its user.
    bounded_stream stream(native_path, fd.get(), out.file_size.value_or(0), std::move(stop));
    TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
    if (ref.isNull()) return out;
    auto& info = out.info;
    for (const auto& [key, values] : ref.file()->properties()) {
        // TagLib hands out property names in capitals; they are lowered before the comparisons
        // below.
        auto name = lower(key.to8Bit(true));
        if (name == "albumartist") name = "album artist";
        for (const auto& v : values) {
            auto text = v.to8Bit(true);
            // "5/12" holds the count too; the host keeps it apart, as totaltracks or totaldiscs.
            auto slash = text.find('/');
            // "5/12" becomes text "5" and total "12"; "5/" gives "5" and no total.
            if ((name == "tracknumber" || name == "discnumber") && slash != std::string::npos) {
                auto total = text.substr(slash + 1);
                text.resize(slash);
                if (!total.empty()) info.meta_add(name == "tracknumber" ? "totaltracks" : "totaldiscs", total);
            }
            info.meta_add(name, text);
        }
    }
    if (auto p = ref.audioProperties()) {
        // Dividing by 1000.0 keeps the fraction: 215500 ms becomes 215.5 seconds.
        info.set_length(p->lengthInMilliseconds() / 1000.0);
        if (p->bitrate() > 0) info.info_set("bitrate", std::to_string(p->bitrate()));
        if (p->sampleRate() > 0) info.info_set("samplerate", std::to_string(p->sampleRate()));
        if (p->channels() > 0) info.info_set("channels", std::to_string(p->channels()));
    }
    int bits = 0;
    auto codec = codec_of(ref.file(), bits);
    if (!codec.empty()) info.info_set("codec", codec);
    if (bits > 0) info.info_set("bitspersample", std::to_string(bits));
    info.compact();
    // Comes after the last info_set because the pool finds a matching list by the names and values
    // as they stand now.
    share_technical_fields(info);
    return out;
}

std::vector<track_info> read_track_infos(std::span<const std::string> native_paths, unsigned threads,
                                         std::stop_token stop) {
    // Sized up front so that result i belongs to path i and threads write to separate elements.
    // Paths not reached before a stop keep an empty record.
    std::vector<track_info> out(native_paths.size());
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // Below a few dozen files a thread costs more than it saves.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, native_paths.size() / 32 + 1));
    // The cap above gives 1 thread for 31 paths, 2 for 32 and 4 for 100.
    if (threads <= 1) {
        for (std::size_t i = 0; i < native_paths.size() && !stop.stop_requested(); ++i)
            out[i] = read_track_info(native_paths[i], stop);
        return out;
    }
    silence_taglib();
    // Relaxed order is enough, since the counter only hands out distinct indices; joining the
    // threads is what makes their results visible here.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i;
             !stop.stop_requested() && (i = next.fetch_add(1, std::memory_order_relaxed)) < native_paths.size();)
            out[i] = read_track_info(native_paths[i], stop);
    };
    // Declared after the counter, the lambda and out, so that if starting a thread throws, those
    // already running are joined before what they use is destroyed.
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    // Counts from 1 because the calling thread does a share of the work itself.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    pool.clear();  // joins: every read has landed in out before it is handed back
    return out;
}

// Writes version, length, size flag, size, tags with their values, then technical fields, each
// group led by its count. A record with no fields takes 26 bytes. A change in this layout needs
// the same change in deserialize_track_info and a new stored_version.
std::vector<std::uint8_t> serialize_track_info(const track_info& t) {
    std::vector<std::uint8_t> out;
    out.push_back(stored_version);
    std::uint64_t length_bits;
    double length = t.info.get_length();
    // The double's bits are copied unchanged, so the length comes back exactly, with no rounding
    // through text.
    std::memcpy(&length_bits, &length, sizeof length);
    put_u64(out, length_bits);
    // The flag tells an unknown size from a file of 0 bytes; the size field is written in both
    // cases to keep the layout fixed.
    out.push_back(t.file_size ? 1 : 0);
    put_u64(out, t.file_size.value_or(0));
    put_u32(out, static_cast<std::uint32_t>(t.info.meta().size()));
    for (const auto& m : t.info.meta()) {
        put_text(out, m.name);
        put_u32(out, static_cast<std::uint32_t>(m.values.size()));
        for (const auto& v : m.values) put_text(out, v);
    }
    put_u32(out, static_cast<std::uint32_t>(t.info.info().size()));
    for (const auto& i : t.info.info()) {
        put_text(out, i.name);
        put_text(out, i.value);
    }
    return out;
}

// Accepts the data only as a whole: a wrong version, a field cut short or bytes left over return
// false with out emptied, so no half-filled record gets out.
bool deserialize_track_info(std::span<const std::uint8_t> data, track_info& out) {
    out = {};
    reader r(data);
    std::uint8_t version = 0, has_size = 0;
    std::uint64_t length_bits = 0, size = 0;
    std::uint32_t metas = 0, infos = 0;
    // The chain runs left to right and stops at the first failure, so the reads must stay in the
    // order of writing, and the version is checked before anything else is interpreted.
    if (!r.u8(version) || version != stored_version || !r.u64(length_bits) || !r.u8(has_size) || !r.u64(size) ||
        !r.u32(metas)) {
        out = {};
        return false;
    }
    double length;
    std::memcpy(&length, &length_bits, sizeof length);
    // Arbitrary stored bits may form an infinity or a NaN; either becomes a length of 0.
    out.info.set_length(std::isfinite(length) ? length : 0);
    if (has_size) out.file_size = size;
    std::string name, value;
    // The stored count is not used to reserve memory. Each pass takes at least 8 bytes, so a count
    // too large for the data soon runs into a failed read.
    for (std::uint32_t m = 0; m < metas; ++m) {
        std::uint32_t n = 0;
        // Assignment binds tighter than the comma, so this empties out and then returns false.
        if (!r.text(name) || !r.u32(n)) return out = {}, false;
        for (std::uint32_t v = 0; v < n; ++v) {
            if (!r.text(value)) return out = {}, false;
            out.info.meta_add(name, value);
        }
    }
    if (!r.u32(infos)) return out = {}, false;
    for (std::uint32_t i = 0; i < infos; ++i) {
        if (!r.text(name) || !r.text(value)) return out = {}, false;
        out.info.info_set(name, value);
    }
    if (!r.at_end()) return out = {}, false;
    out.info.compact();
    // Sharing is not part of the stored bytes, so an unpacked record has to join the pool again.
    share_technical_fields(out.info);
    return true;
}

}  // namespace pelorine::player
