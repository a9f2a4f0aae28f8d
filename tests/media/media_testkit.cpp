/*
 * Makes short tone WAV files, tags them, and runs the player's media services inside a test
 * process. Work that the services hand to the loop from other threads waits in a queue guarded by
 * a mutex, and runs on the thread that calls run_until or run_for. A test therefore has to keep
 * pumping the loop for posted work to happen. The media host joins the pieces: it opens the
 * database, gives the services the loop's poster, keeps what they register, and on destruction
 * shuts them down while loop and database still exist.
 */
#include "tests/media/media_testkit.h"

#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace media_testkit {
namespace fs = std::filesystem;

temp_dir::temp_dir() {
    auto base = fs::temp_directory_path() / "pelorine-media-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable string; afterwards
    // pattern holds the real path.
    std::string pattern = base.string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {
void put16(std::ofstream& out, std::uint16_t v) {
    char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.write(b, 2);
}
// Writes the lowest byte first, as RIFF requires, whatever the byte order of the machine: 36
// becomes 24 00 00 00 in hex.
void put32(std::ofstream& out, std::uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out.write(b, 4);
}
void make_parent(const std::string& path) {
    auto parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent);
}
}  // namespace

void write_wav(const std::string& path, double seconds, int sample_rate, int channels) {
    make_parent(path);
    auto frames = static_cast<std::uint32_t>(std::lround(seconds * sample_rate));
    std::uint32_t data_bytes = frames * static_cast<std::uint32_t>(channels) * 2;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes of "WAVE", 24 of format chunk and 8
    // of data header make 36. With 0.05 s of mono at 44100 Hz there are 2205 frames, so 4410 data
    // bytes and a size of 4446.
    put32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, static_cast<std::uint16_t>(channels));
    put32(out, static_cast<std::uint32_t>(sample_rate));
    put32(out, static_cast<std::uint32_t>(sample_rate * channels * 2));
    put16(out, static_cast<std::uint16_t>(channels * 2));
    put16(out, 16);
    out.write("data", 4);
    put32(out, data_bytes);
    std::vector<char> samples(data_bytes);
    for (std::uint32_t f = 0; f < frames; ++f) {
        auto v = static_cast<std::int16_t>(1000 * std::sin(2 * 3.14159265 * 440.0 * f / sample_rate));
        for (int c = 0; c < channels; ++c) {
            // Samples are interleaved by channel, two bytes each: frame 3, channel 1 of a stereo
            // file starts at (3 * 2 + 1) * 2 = 14.
            auto at =
                (static_cast<std::size_t>(f) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) * 2;
            samples[at] = static_cast<char>(v & 0xFF);
            samples[at + 1] = static_cast<char>((v >> 8) & 0xFF);
        }
    }
    out.write(samples.data(), static_cast<std::streamsize>(samples.size()));
    if (!out) throw std::runtime_error("could not write " + path);
}

void tag_wav(const std::string& path, const std::map<std::string, std::string>& tags) {
    TagLib::RIFF::WAV::File file(path.c_str());
    if (!file.isValid()) throw std::runtime_error("not a WAV file: " + path);
    auto info = file.InfoTag();
    for (const auto& [name, value] : tags) {
        // Dates and track numbers go through stoul, which reads leading digits and throws when
        // there are none: "2004-05-01" gives the year 2004. A name without a branch here is used
        // as the INFO field id itself, so it has to be a four-character id such as ICMT.
        TagLib::String v(value, TagLib::String::UTF8);
        if (name == "title")
            info->setTitle(v);
        else if (name == "artist")
            info->setArtist(v);
        else if (name == "album")
            info->setAlbum(v);
        else if (name == "genre")
            info->setGenre(v);
        else if (name == "date")
            info->setYear(static_cast<unsigned>(std::stoul(value)));
        else if (name == "tracknumber")
            info->setTrack(static_cast<unsigned>(std::stoul(value)));
        else
            info->setFieldText(TagLib::ByteVector(name.c_str(), static_cast<unsigned>(name.size())), v);
    }
    if (!file.save(TagLib::RIFF::WAV::File::Info)) throw std::runtime_error("could not tag " + path);
}

void tag_wav_id3(const std::string& path, const std::map<std::string, std::string>& properties) {
    TagLib::RIFF::WAV::File file(path.c_str());
    if (!file.isValid()) throw std::runtime_error("not a WAV file: " + path);
    TagLib::PropertyMap map;
    for (const auto& [name, value] : properties)
        map.insert(TagLib::String(name, TagLib::String::UTF8),
                   TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
    file.ID3v2Tag()->setProperties(map);
    // Selects the ID3v2 tag for saving, where tag_wav selects the RIFF INFO list.
    if (!file.save(TagLib::RIFF::WAV::File::ID3v2)) throw std::runtime_error("could not tag " + path);
}

void write_text(const std::string& path, const std::string& text) {
    make_parent(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void main_loop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    // Notifying after the lock is released lets the woken thread take the mutex straight away.
    wake_.notify_one();
}

std::function<void(std::function<void()>)> main_loop::poster() {
    // The returned function holds a plain pointer to this loop, so the loop must outlive every
    // copy of it.
    return [this](std::function<void()> work) { post(std::move(work)); };
}

// Checks the condition, then runs at most one queued item, and repeats. A limit of zero still
// takes one waiting item before returning.
bool main_loop::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            // Waits are capped at 10 ms because the condition may become true without anything
            // being posted to wake the loop.
            auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
            wake_.wait_until(lock, until, [&] { return !queue_.empty(); });
            if (!queue_.empty()) {
                work = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        // Runs with the mutex released, so that the work may itself call post() without deadlock.
        if (work) work();
        if (std::chrono::steady_clock::now() >= deadline) return done();
    }
}

void main_loop::run_for(std::chrono::milliseconds time) {
    run_until([] { return false; }, time);
}

database::database(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("could not open " + path);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
}

// sqlite3_close refuses to close while prepared statements remain, so users of the handle must
// finalize theirs first.
database::~database() { sqlite3_close(db_); }

media_host::media_host(const std::string& db_path, bool untimed) : db(db_path) {
    pelorine::player::media_options options;
    options.audio_driver = "null";
    options.untimed = untimed;
    media = std::make_unique<pelorine::player::media_services>(db.get(), loop.poster(), options);
    // The four interface pointers are borrowed; the references in held_ keep the services behind
    // them alive.
    media->register_services([&](const host::guid& g, host::service_ptr<host::service_base> s) {
        held_.push_back(s);
        host.add_service(g, s);
        if (g == host::playback_control::class_guid) playback = static_cast<host::playback_control*>(s.get());
        if (g == host::playlist_manager::class_guid) playlists = static_cast<host::playlist_manager*>(s.get());
        if (g == host::location_resolver::class_guid) resolver = static_cast<host::location_resolver*>(s.get());
        if (g == host::titleformat_compiler::class_guid) compiler = static_cast<host::titleformat_compiler*>(s.get());
    });
}

media_host::~media_host() {
    media->shutdown();
    // Drains that mpv queued before it ended find nothing to do.
    loop.run_for(std::chrono::milliseconds(0));
    media.reset();
}

std::size_t media_host::add(std::size_t playlist, const std::vector<std::string>& locations, bool select) {
    std::vector<host::track_ptr> items;
    resolver->process_locations(locations, items, true, nullptr, nullptr, nullptr);
    auto before = playlists->playlist_get_item_count(playlist);
    playlists->playlist_insert_items(playlist, host::infinite_size, items, select);
    // Counts what the playlist really gained. Locations that yield no items add nothing to the
    // result, and the resolver's own success value is not looked at.
    return playlists->playlist_get_item_count(playlist) - before;
}

std::size_t media_host::playing_index() {
    std::size_t p, i;
    playlists->get_playing_item_location(&p, &i);
    return i;
}

std::vector<std::string> media_host::errors() {
    std::vector<std::string> out;
    for (auto& l : host.lines())
        if (l.starts_with("ERROR : ")) out.push_back(l);
    return out;
}

}  // namespace media_testkit
