#include "player/art/picture_reader.h"

#include <sys/stat.h>
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/locations.h"
#include "player/art/picture.h"

namespace pelorine::player::art {
namespace {

// TagLib reports every unreadable file on standard error; a track without a readable picture
// simply has none.
class quiet_listener final : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

void silence_taglib() {
    static quiet_listener listener;
    static std::once_flag once;
    std::call_once(once, [] { TagLib::setDebugListener(&listener); });
}

/// The bytes of a picture when they are an image of an acceptable size.
std::optional<std::string> image_bytes(const TagLib::ByteVector& data) {
    if (data.isEmpty() || data.size() > max_picture_bytes) return std::nullopt;
    std::string bytes(data.data(), data.size());
    if (sniff_image_type(bytes).empty()) return std::nullopt;
    return bytes;
}

/// The front cover among pictures (each with a type and data), else the first that is an image.
template <class list, class type_of, class data_of>
std::optional<std::string> choose(const list& pictures, type_of type, data_of data, int front_cover) {
    std::optional<std::string> first;
    for (const auto& p : pictures) {
        auto bytes = image_bytes(data(p));
        if (!bytes) continue;
        if (type(p) == front_cover) return bytes;
        if (!first) first = std::move(bytes);
    }
    return first;
}

std::optional<std::string> from_id3v2(TagLib::ID3v2::Tag* tag) {
    if (!tag) return std::nullopt;
    const auto& frames = tag->frameListMap()["APIC"];
    std::vector<TagLib::ID3v2::AttachedPictureFrame*> pictures;
    for (auto* f : frames)
        if (auto* p = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f)) pictures.push_back(p);
    return choose(
        pictures, [](auto* p) { return static_cast<int>(p->type()); }, [](auto* p) { return p->picture(); },
        TagLib::ID3v2::AttachedPictureFrame::FrontCover);
}

template <class pictures>
std::optional<std::string> from_flac_pictures(const pictures& list) {
    return choose(
        list, [](auto* p) { return static_cast<int>(p->type()); }, [](auto* p) { return p->data(); },
        TagLib::FLAC::Picture::FrontCover);
}

std::optional<std::string> from_xiph(TagLib::Ogg::XiphComment* tag) {
    if (!tag) return std::nullopt;
    return from_flac_pictures(tag->pictureList());
}

bool equals_lower(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

/// Whether an ID3v2 tag at the start of the file declares more than a picture may be: TagLib
/// would read the whole of it (up to 256 MiB by the format) before the picture could be refused.
bool oversized_id3v2(const std::string& native_path) {
    std::ifstream in(native_path, std::ios::binary);
    unsigned char h[10] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    if (in.gcount() != sizeof h || h[0] != 'I' || h[1] != 'D' || h[2] != '3') return false;
    const std::size_t size = std::size_t{h[6] & 0x7fu} << 21 | std::size_t{h[7] & 0x7fu} << 14 |
                             std::size_t{h[8] & 0x7fu} << 7 | (h[9] & 0x7fu);
    return size > 2 * max_picture_bytes;
}

}  // namespace

std::optional<std::string> read_embedded_picture(const std::string& native_path) {
    silence_taglib();
    char buffer[16];
    const auto ext = host::extension_of(native_path, buffer);
    const auto* name = native_path.c_str();
    // Tags only: the audio properties are not read.
    if (ext == "mp3" || ext == "mp2" || ext == "mpga") {
        if (oversized_id3v2(native_path)) return std::nullopt;
        TagLib::MPEG::File f(name, false);
        return f.isValid() ? from_id3v2(f.ID3v2Tag(false)) : std::nullopt;
    }
    if (ext == "flac") {
        TagLib::FLAC::File f(name, false);
        return f.isValid() ? from_flac_pictures(f.pictureList()) : std::nullopt;
    }
    if (ext == "ogg" || ext == "oga") {
        TagLib::Ogg::Vorbis::File f(name, false);
        return f.isValid() ? from_xiph(f.tag()) : std::nullopt;
    }
    if (ext == "opus") {
        TagLib::Ogg::Opus::File f(name, false);
        return f.isValid() ? from_xiph(f.tag()) : std::nullopt;
    }
    if (ext == "m4a" || ext == "mp4" || ext == "m4b" || ext == "aac" || ext == "alac") {
        TagLib::MP4::File f(name, false);
        if (!f.isValid() || !f.tag()) return std::nullopt;
        const auto& items = f.tag()->itemMap();
        auto it = items.find("covr");
        if (it == items.end()) return std::nullopt;
        for (const auto& art : it->second.toCoverArtList())
            if (auto bytes = image_bytes(art.data())) return bytes;
        return std::nullopt;
    }
    if (ext == "wav") {
        TagLib::RIFF::WAV::File f(name, false);
        return f.isValid() && f.hasID3v2Tag() ? from_id3v2(f.ID3v2Tag()) : std::nullopt;
    }
    if (ext == "aif" || ext == "aiff") {
        TagLib::RIFF::AIFF::File f(name, false);
        return f.isValid() && f.hasID3v2Tag() ? from_id3v2(f.tag()) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_folder_image(const std::string& native_path) {
    namespace fs = std::filesystem;
    static constexpr std::array<std::string_view, 3> stems = {"cover", "folder", "front"};
    static constexpr std::array<std::string_view, 4> extensions = {".jpg", ".jpeg", ".png", ".webp"};
    std::error_code ec;
    const auto folder = fs::path(native_path).parent_path();
    // Each name of the folder is looked at once; the candidates are then tried by rank (cover
    // before folder before front, then the extensions' order), whatever order the folder lists
    // them in, and the first that begins as an image wins.
    std::vector<std::pair<std::size_t, fs::path>> candidates;
    std::size_t looked = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A folder of a million files is not read to its end for a picture.
        if (++looked > 10000) break;
        const auto name = it->path().filename().string();
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        const std::string_view stem(name.data(), dot), ext(name.data() + dot, name.size() - dot);
        for (std::size_t s = 0; s < stems.size(); ++s)
            for (std::size_t e = 0; e < extensions.size(); ++e)
                if (equals_lower(stem, stems[s]) && equals_lower(ext, extensions[e]))
                    candidates.emplace_back(s * extensions.size() + e, it->path());
    }
    std::sort(candidates.begin(), candidates.end());
    for (const auto& [rank, path] : candidates) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uintmax_t>(st.st_size) > max_picture_bytes || st.st_size == 0)
            continue;
        std::ifstream in(path, std::ios::binary);
        char head[16] = {};
        in.read(head, sizeof head);
        if (!sniff_image_type(std::string_view(head, static_cast<std::size_t>(in.gcount()))).empty()) return path;
    }
    return std::nullopt;
}

std::optional<std::string> read_picture_file(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string bytes;
    bytes.resize(max_picture_bytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.empty() || bytes.size() > max_picture_bytes || sniff_image_type(bytes).empty()) return std::nullopt;
    return bytes;
}

std::optional<found_picture> read_track_picture(const std::string& native_path) {
    if (auto bytes = read_embedded_picture(native_path)) return found_picture{std::move(*bytes), {}};
    auto image = find_folder_image(native_path);
    if (!image) return std::nullopt;
    auto bytes = read_picture_file(*image);
    if (!bytes) return std::nullopt;
    return found_picture{std::move(*bytes), *image};
}

bool has_picture(const std::string& native_path) {
    return read_embedded_picture(native_path).has_value() || find_folder_image(native_path).has_value();
}

std::vector<bool> have_pictures(std::span<const std::string> native_paths, unsigned threads, std::stop_token stop) {
    const auto n = native_paths.size();
    // std::vector<bool> packs its values: each thread writes bytes of its own here instead.
    std::vector<unsigned char> found(n, 0);
    // Tracks of a folder come together (the library reads a folder's files in a row): a folder's
    // image is looked for once, by the first track of each run of the same folder.
    std::vector<std::size_t> run_start;
    for (std::size_t i = 0; i < n; ++i)
        if (i == 0 || std::filesystem::path(native_paths[i]).parent_path() !=
                          std::filesystem::path(native_paths[i - 1]).parent_path())
            run_start.push_back(i);
    run_start.push_back(n);
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    const auto runs = run_start.size() - 1;
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(runs, 1)));
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t r; (r = next++) < runs && !stop.stop_requested();) {
            const bool folder = find_folder_image(native_paths[run_start[r]]).has_value();
            for (std::size_t i = run_start[r]; i < run_start[r + 1] && !stop.stop_requested(); ++i)
                found[i] = folder || read_embedded_picture(native_paths[i]).has_value();
        }
    };
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
    }
    return std::vector<bool>(found.begin(), found.end());
}

}  // namespace pelorine::player::art
