/*
 * Tests for the audio module's logic, without a real device. It checks how settings become
 * SoundRequests (clamping volume, start and secs, and refusing requests when the sound is off or
 * the source is missing) and the size and extension rule for a user's sound file. It then drives
 * AudioThreadState with a FakeAudioOutput and a ManualClock: each request gets its own player, the
 * device opens on a request and closes 5 s after a start once nothing plays, and failures turn
 * into warnings. Decoder seek and skip, and run_audio_thread draining a channel until its sender
 * is gone, close the file.
 */
#include "audio/audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "audio/decoder.hpp"
#include "support/fake_audio_output.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/sound_files.hpp"
#include "support/temp_dir.hpp"

namespace {

using audio::SoundRequest;
using config::AlertSound;
using config::PopSoundKind;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::FakeAudioOutput;
using testing_support::LogCapture;
using testing_support::ManualClock;
using testing_support::SoundFormat;
using testing_support::TempDir;

// Infinity and NaN stand in for hand-edited settings that the request builders must turn into
// usable numbers.
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The path need not exist: building a request does not open the file, so these tests only see the
// clamping.
config::Config custom_alert(float start, float secs) {
    config::Config c;
    c.alert_sound = AlertSound::Custom;
    c.alert_sound_file = "/sounds/a.ogg";
    c.alert_sound_start = start;
    c.alert_sound_secs = secs;
    return c;
}

// ---- Building requests from the settings

TEST(SoundRequests, VolumeIsClampedAndZeroMeansNoRequest) {
    // An empty expected value means the volume gives no request at all.
    struct Row {
        float volume;
        std::optional<float> expected;
    };
    // NaN falls back to 0.5, anything above 1 (infinity too) is held at 1, and zero or below gives
    // no request, for alert and pop alike.
    for (const Row& row : {Row{0.3f, 0.3f}, Row{NaN, 0.5f}, Row{1.7f, 1.0f}, Row{INF, 1.0f},
                           Row{0.0f, std::nullopt}, Row{-0.2f, std::nullopt}}) {
        SCOPED_TRACE(row.volume);
        config::Config c;
        c.alert_sound = AlertSound::Bell;
        c.pop_sound = true;
        c.sound_volume = row.volume;
        for (const auto& request : {audio::alert_request(c), audio::pop_request(c)}) {
            ASSERT_EQ(request.has_value(), row.expected.has_value());
            if (request) {
                EXPECT_EQ(request->volume, *row.expected);
            }
        }
    }
}

TEST(SoundRequests, AlertSourceFollowsTheSetting) {
    config::Config c;
    for (auto sound : {AlertSound::Chime, AlertSound::Bell, AlertSound::Drop}) {
        c.alert_sound = sound;
        const auto request = audio::alert_request(c);
        ASSERT_TRUE(request);
        EXPECT_EQ(std::get<AlertSound>(request->source), sound);
    }
    // Off gives no request, and so does Custom without a path or with an empty one.
    c.alert_sound = AlertSound::Off;
    EXPECT_FALSE(audio::alert_request(c));
    c.alert_sound = AlertSound::Custom;
    EXPECT_FALSE(audio::alert_request(c));  // no file
    c.alert_sound_file = "";
    EXPECT_FALSE(audio::alert_request(c));
    c.alert_sound_file = "/home/a/ring.wav";
    const auto request = audio::alert_request(c);
    ASSERT_TRUE(request);
    EXPECT_EQ(std::get<std::filesystem::path>(request->source), "/home/a/ring.wav");
}

TEST(SoundRequests, PopNeedsThePopSetting) {
    config::Config c;
    c.pop_sound_kind = PopSoundKind::Click;
    EXPECT_FALSE(audio::pop_request(c));  // pop_sound is off by default
    c.pop_sound = true;
    ASSERT_TRUE(audio::pop_request(c));
    EXPECT_EQ(std::get<PopSoundKind>(audio::pop_request(c)->source), PopSoundKind::Click);
    c.pop_sound_kind = PopSoundKind::Custom;
    EXPECT_FALSE(audio::pop_request(c));
    c.pop_sound_file = "/p.mp3";
    // Trace: a start of -1 becomes 0 and a secs of 0 becomes 0.5, as the two checks below expect.
    c.pop_sound_start = -1.0f;
    c.pop_sound_secs = 0.0f;
    const auto request = audio::pop_request(c);
    ASSERT_TRUE(request);
    EXPECT_EQ(std::get<std::filesystem::path>(request->source), "/p.mp3");
    EXPECT_EQ(request->start, 0.0f);
    EXPECT_EQ(request->secs, 0.5f);
}

TEST(SoundRequests, StartAndSecsAreClampedIntoRange) {
    struct Row {
        float start, secs, want_start, want_secs;
    };
    // Non-finite values give the defaults, start 0 and secs 3; a negative start becomes 0, secs
    // above 10 becomes 10, and a secs of 0 becomes 0.5 while 0.2 is kept.
    const Row rows[] = {
        {1.25f, 4.0f, 1.25f, 4.0f},
        {-2.0f, INF, 0.0f, 3.0f},
        {NaN, NaN, 0.0f, 3.0f},
        {INF, 0.0f, 0.0f, 0.5f},
        // A file shorter than the shortest selection is stored with its own length.
        {0.0f, 0.2f, 0.0f, 0.2f},
        {0.0f, 25.0f, 0.0f, 10.0f},
        // The settings put no upper bound on the start; a huge one is held at a value that still
        // converts to a duration (and lies beyond the end of any file that passes the check).
        {1e30f, -INF, audio::MAX_SOUND_START, 3.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.start << " " << row.secs);
        const auto request = audio::alert_request(custom_alert(row.start, row.secs));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->start, row.want_start);
        EXPECT_EQ(request->secs, row.want_secs);
    }
}

// ---- The check of a user's file

TEST(CustomSoundFile, CheckGivesTheUserTexts) {
    TempDir dir;
    // Each rejected file yields one of these three user texts, which the tests compare exactly.
    const std::string choose = "Choose a .wav, .ogg or .mp3 file";
    const std::string empty = "That file is empty";
    const std::string larger = "That file is larger than 5 MB";
    auto make = [&](const std::string& name, std::size_t size) {
        testing_support::write_text(dir / name, std::string(size, 'x'));
        return dir / name;
    };
    struct Row {
        std::filesystem::path path;
        std::optional<std::string> reason;
    };
    // The extension is compared without regard to case and only its last part counts, so d.tar.mp3
    // passes. A leading-dot name such as .wav has no extension. A missing file is reported as
    // empty, and a directory has no extension. Exactly 5 × 1024 × 1024 bytes passes; one byte more
    // fails.
    const Row rows[] = {
        {make("a.wav", 10), std::nullopt},
        {make("B.WAV", 10), std::nullopt},
        {make("c.Ogg", 10), std::nullopt},
        {make("d.tar.mp3", 10), std::nullopt},
        {make("noext", 10), choose},
        {make(".wav", 10), choose},
        {make("e.wave", 10), choose},
        {make("f.", 10), choose},
        {make("g.w\xff"
              "v",
              10),
         choose},
        {make("h.wav", 0), empty},
        {dir / "missing.mp3", empty},
        {dir.path(), choose},
        {make("exact.ogg", 5 * 1024 * 1024), std::nullopt},
        {make("big.ogg", 5 * 1024 * 1024 + 1), larger},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.filename().string());
        const auto result = audio::check_custom_sound_file(row.path);
        if (row.reason) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *row.reason);
        } else {
            EXPECT_TRUE(result);
        }
    }
    // A folder named like a sound file has no readable length either.
    std::filesystem::create_directory(dir / "folder.wav");
    EXPECT_EQ(audio::check_custom_sound_file(dir / "folder.wav").error(), empty);
}

// The rule itself, from a size and an extension as the settings window's file dialog gives them.
TEST(CustomSoundFile, RuleBySizeAndExtension) {
    // The overload taking a size and an extension returns nullopt when the file is acceptable,
    // otherwise the text to show.
    const std::string choose = "Choose a .wav, .ogg or .mp3 file";
    const struct {
        std::uint64_t size;
        std::optional<std::string_view> extension;
        std::optional<std::string> reason;
    } rows[] = {
        {10, "wav", std::nullopt},
        {10, "WAV", std::nullopt},
        {10, "oGg", std::nullopt},
        {10, "mp3", std::nullopt},
        {10, "flac", choose},
        {10, "", choose},
        {10, std::nullopt, choose},
        {10, "wave", choose},
        {0, "wav", "That file is empty"},
        {0, "flac", choose},  // the extension is looked at first
        {5 * 1024 * 1024, "mp3", std::nullopt},
        {5 * 1024 * 1024 + 1, "mp3", "That file is larger than 5 MB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.extension.value_or("(none)")) + " " +
                     std::to_string(row.size));
        EXPECT_EQ(audio::check_custom_sound_file(row.size, row.extension), row.reason);
    }
    // sound_file_extension returns the extension without its dot, an empty string for a name
    // ending in a dot, and nothing for a leading-dot name, for "..", or for a name with a byte
    // that is not valid text.
    const struct {
        const char* name;
        std::optional<std::string> extension;
    } names[] = {
        {"a.WAV", "WAV"}, {"d.tar.mp3", "mp3"}, {"noext", std::nullopt}, {".wav", std::nullopt},
        {"..", std::nullopt}, {"f.", ""},   {"g.w\xff", std::nullopt},
    };
    for (const auto& n : names) {
        EXPECT_EQ(audio::sound_file_extension(std::filesystem::path("/x") / n.name), n.extension)
            << n.name;
    }
}

// ---- The audio thread's state, driven with a fake output and a hand-moved clock

struct AudioThreadTest : testing::Test {
    // Member order matters: state is built last from output and clock, so it is destroyed first,
    // while they still exist; log is first so it sees everything.
    LogCapture log;
    ManualClock clock;
    FakeAudioOutput output;
    TempDir dir;
    audio::AudioThreadState state{output, clock};

    // The request fields are source, start, secs and volume, in that order, as the tests read them
    // back.
    static SoundRequest chime(float volume = 0.4f) { return {AlertSound::Chime, 0, 0, volume}; }
    static SoundRequest file(const std::filesystem::path& p, float start, float secs) {
        return {p, start, secs, 1.0f};
    }
    // Drains every fake player so that the next housekeeping sees them finished.
    void play_all() {
        for (auto* p : output.players) p->play_to_end();
    }
};

TEST_F(AudioThreadTest, ShortSoundClosesTheDeviceFiveSecondsAfterItStarted) {
    EXPECT_EQ(state.state(), audio::ThreadState::Closed);
    // With nothing open, the state asks to be woken only after an hour.
    EXPECT_EQ(state.wait(), seconds(3600));

    state.handle(chime(0.4f));
    state.housekeeping();
    EXPECT_EQ(state.state(), audio::ThreadState::Playing);
    // While a player runs, housekeeping is due every 250 ms.
    EXPECT_EQ(state.wait(), milliseconds(250));
    ASSERT_EQ(output.players.size(), 1u);
    EXPECT_EQ(output.players[0]->volume(), 0.4f);

    clock.advance(milliseconds(1000));
    play_all();
    state.housekeeping();  // the finished player is let go, the device stays open for a while
    EXPECT_EQ(state.state(), audio::ThreadState::Idle);
    EXPECT_EQ(state.wait(), seconds(5));
    EXPECT_TRUE(output.device_open());
    ASSERT_EQ(output.finished.size(), 1u);
    // 39 690 equals 0.9 × 44 100.
    EXPECT_EQ(output.finished[0].size(), 39'690u);

    // Trace: the start was at 0 ms and the player finished at 1000 ms; the device is still open at
    // 4999 ms and closes at 5000 ms, so the 5 s count from the start, not from the end.
    clock.advance(milliseconds(3999));
    state.housekeeping();
    EXPECT_TRUE(output.device_open());
    clock.advance(milliseconds(1));
    state.housekeeping();  // the 5 s wait timed out
    EXPECT_EQ(state.state(), audio::ThreadState::Closed);
    EXPECT_FALSE(output.device_open());

    // handle alone opens the device and starts the player; no housekeeping is needed.
    state.handle(chime());  // the next request opens it again
    EXPECT_EQ(output.opens, 2);
    EXPECT_EQ(state.state(), audio::ThreadState::Playing);
}

TEST_F(AudioThreadTest, LongSoundClosesAtTheHousekeepingAfterItEnds) {
    const auto path = dir / "long.wav";
    // A 10.5 s file played for 10 s: once the player finishes, more than 5 s have passed since its
    // start, so the device closes at the next housekeeping.
    testing_support::write_sound_file(path, SoundFormat::Wav16, 8000, 1, 10.5,
                                      [](double) { return 0.25f; });
    state.handle(file(path, 0, 10));
    ASSERT_EQ(state.active_players(), 1u);
    clock.advance(milliseconds(10'100));
    state.housekeeping();
    EXPECT_EQ(state.state(), audio::ThreadState::Playing);  // still sounding
    play_all();
    state.housekeeping();
    EXPECT_EQ(state.state(), audio::ThreadState::Closed);
}

TEST_F(AudioThreadTest, RequestsWhileOthersPlayGetPlayersOfTheirOwn) {
    state.handle(chime(0.2f));
    state.handle({PopSoundKind::Pop, 0, 0, 0.9f});
    state.housekeeping();
    ASSERT_EQ(output.players.size(), 2u);
    EXPECT_EQ(output.players[0]->volume(), 0.2f);
    EXPECT_EQ(output.players[1]->volume(), 0.9f);
    // The second request reuses the open device.
    EXPECT_EQ(output.opens, 1);
    output.players[1]->play_to_end();  // the pop ends first; the chime keeps playing
    state.housekeeping();
    // The finished pop's player is removed, so the chime's player is now first.
    ASSERT_EQ(output.players.size(), 1u);
    EXPECT_EQ(output.players[0]->volume(), 0.2f);

    state.end();  // every sender gone: what still plays is silenced, the device closed
    EXPECT_TRUE(output.players.empty());
    EXPECT_FALSE(output.device_open());
}

TEST_F(AudioThreadTest, WithoutAnyDeviceEveryRequestWarnsOnceAndIsDropped) {
    // Setting refuse makes every open attempt fail with this text.
    output.refuse = "no such device";
    state.handle(chime());
    state.housekeeping();
    state.handle({PopSoundKind::Click, 0, 0, 1});
    state.housekeeping();
    EXPECT_EQ(log.count("wrenbell::audio|warning|no audio output: no such device"), 2);
    // Only the two warnings are logged under the audio prefix.
    EXPECT_EQ(log.count("wrenbell::audio|"), 2);  // and nothing else
    EXPECT_EQ(state.state(), audio::ThreadState::Closed);
    EXPECT_EQ(state.wait(), seconds(3600));
    output.refuse.reset();
    // A failed open is not remembered; the next request tries the device again.
    state.handle(chime());  // tried again for the next request
    EXPECT_EQ(state.state(), audio::ThreadState::Playing);
}

TEST_F(AudioThreadTest, RequestsThatPlayNothingOpenTheDeviceButStartNothing) {
    // Long after the thread started: the device is closed again at once.
    clock.advance(seconds(60));
    // Off has nothing to play, yet the device is opened; 60 s after the start it is already past
    // the 5 s and closes at once.
    state.handle({AlertSound::Off, 0, 0, 1});
    state.housekeeping();
    EXPECT_EQ(output.opens, 1);
    EXPECT_EQ(state.state(), audio::ThreadState::Closed);

    // Within 5 s of a start, it stays open.
    state.handle(chime());
    play_all();
    state.housekeeping();
    // A Custom pop kind with no path plays nothing, but the chime started moments ago keeps the
    // device open in Idle.
    state.handle({PopSoundKind::Custom, 0, 0, 1});
    state.housekeeping();
    EXPECT_EQ(state.state(), audio::ThreadState::Idle);
    EXPECT_TRUE(log.text().empty());
}

TEST_F(AudioThreadTest, FailedFileRequestsWarnAndLeaveOtherSoundsAlone) {
    // notes.ogg passes the extension check and fails only in decoding; song.flac fails the
    // extension; the missing gone.mp3 counts as empty.
    testing_support::write_text(dir / "notes.ogg", "plain text, not a sound\n");
    testing_support::write_text(dir / "song.flac", "whatever");
    state.handle(chime());
    state.handle(file(dir / "notes.ogg", 0, 3));
    state.handle(file(dir / "song.flac", 0, 3));
    state.handle(file(dir / "gone.mp3", 0, 3));
    state.housekeeping();
    EXPECT_EQ(log.count("wrenbell::audio|warning|sound file not decodable: "), 1);
    EXPECT_EQ(
        log.count("wrenbell::audio|warning|sound file skipped: Choose a .wav, .ogg or .mp3 file"),
        1);
    EXPECT_EQ(log.count("wrenbell::audio|warning|sound file skipped: That file is empty"), 1);
    // Only the chime has a player, and the failures did not open the device again.
    EXPECT_EQ(state.active_players(), 1u);
    EXPECT_EQ(output.opens, 1);
}

// A file (2 s unless asked) whose value is its own time, so the played samples show where
// playback began and ended.
std::filesystem::path clock_file(const TempDir& dir, int channels, double seconds = 2.0) {
    // Each sample is its time in seconds divided by 4, at 8000 frames per second, so sample × 4
    // gives the moment in the file.
    const auto path = dir / ("clock" + std::to_string(channels) + ".wav");
    testing_support::write_sound_file(path, SoundFormat::Wav16, 8000, channels, seconds,
                                      [](double t) { return static_cast<float>(t / 4); });
    return path;
}

TEST_F(AudioThreadTest, FilesStartAtStartAndStopHardAtSecs) {
    struct Row {
        int channels;
        float start, secs;
        double first_time;       // of the first played frame
        std::size_t min_frames;  // secs × 8000, give or take a frame
        std::size_t max_frames;
    };
    // In the last row the file ends after 2 s: starting at 1.75 s leaves 0.25 × 8000 = 2000
    // frames, whatever secs asks for.
    const Row rows[] = {
        {1, 0.0f, 0.5f, 0.0, 3999, 4001},
        {1, 0.5f, 1.0f, 0.5, 7999, 8001},
        {2, 1.25f, 0.5f, 1.25, 3999, 4001},
        {2, 1.75f, 10.0f, 1.75, 2000, 2000},  // the file ends first
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.channels << " ch, start " << row.start);
        state.handle(file(clock_file(dir, row.channels), row.start, row.secs));
        ASSERT_EQ(output.players.size(), 1u);
        auto* player = output.players.back();
        player->play_to_end();
        const auto& s = player->played();
        const std::size_t frames = s.size() / static_cast<std::size_t>(row.channels);
        EXPECT_EQ(s.size() % static_cast<std::size_t>(row.channels), 0u);
        EXPECT_GE(frames, row.min_frames);
        EXPECT_LE(frames, row.max_frames);
        // The first played sample × 4 is the start time.
        EXPECT_NEAR(s.front() * 4, row.first_time, 0.001);
        // A hard cut: the last frame is as loud as the file is at that moment, not faded.
        EXPECT_NEAR(s.back() * 4, row.first_time + (frames - 1) / 8000.0, 0.001);
        state.housekeeping();
    }
}

TEST_F(AudioThreadTest, StartBeyondTheEndPlaysNothing) {
    const auto path = clock_file(dir, 1);
    // 1e30 is what a hand-edited config.toml can hold; it must not overflow the conversion.
    for (float start : {2.5f, 1e30f}) {
        SCOPED_TRACE(start);
        // Even a start beyond the end gives a player; it just plays no samples.
        state.handle(file(path, start, 3));
        ASSERT_EQ(state.active_players(), 1u);
        output.players.back()->play_to_end();
        EXPECT_TRUE(output.players.back()->played().empty());
        state.housekeeping();  // the empty player is let go
        EXPECT_EQ(state.active_players(), 0u);
    }
    EXPECT_TRUE(log.text().empty());
}

TEST_F(AudioThreadTest, NanStartAndSecsInARequestPlayFromTheBeginning) {
    // A 3.5 s file, so that the default 3 s of play is not cut short by the end of the file.
    state.handle(file(clock_file(dir, 1, 3.5), NaN, NaN));
    ASSERT_EQ(output.players.size(), 1u);
    output.players[0]->play_to_end();
    const auto& s = output.players[0]->played();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.front(), 0.0f);
    // 3 × 8000 = 24 000 mono samples.
    EXPECT_NEAR(static_cast<double>(s.size()), 3.0 * 8000, 1);  // NaN secs plays the default
}

TEST(Decoder, SkipsWhereItCannotSeek) {
    TempDir dir;
    const auto path = clock_file(dir, 1);
    auto bytes = testing_support::read_text(path);
    auto decoder = audio::Decoder::open(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(decoder);
    auto& d = **decoder;
    // The file lasts 2 s, so seeking to 3 s fails and reading still starts at frame 0.
    EXPECT_FALSE(d.seek(seconds(3)));  // beyond the end: the position stays
    float first = -1;
    ASSERT_EQ(d.read(&first, 1), 1u);
    EXPECT_EQ(first, 0.0f);
    d.skip(milliseconds(500));  // 4000 frames from frame 1
    ASSERT_EQ(d.read(&first, 1), 1u);
    // One frame was read, then 500 ms = 4000 frames skipped, so the next frame is 4001, worth 4001
    // / 8000 s.
    EXPECT_NEAR(first * 4, 4001 / 8000.0, 0.0002);
    d.skip(seconds(5));  // to the end, and no further
    EXPECT_EQ(d.read(&first, 1), 0u);
}

// ---- The loop over the channel

TEST(AudioThreadLoop, HandlesQueuedRequestsInOrderThenEndsWhenSendersAreGone) {
    LogCapture log;
    FakeAudioOutput output;
    const auto& clock = core::system_clock();
    audio::AudioThreadState state(output, clock);
    // Both requests are queued before the thread starts.
    auto [sender, receiver] = core::make_channel<SoundRequest>();
    ASSERT_TRUE(sender.send({AlertSound::Drop, 0, 0, 0.3f}));
    ASSERT_TRUE(sender.send({PopSoundKind::Bloop, 0, 0, 0.6f}));
    // Moving the sender into a block-local variable destroys it, which ends the loop, so the join
    // returns.
    std::thread thread([&] { audio::run_audio_thread(receiver, state, clock); });
    { auto gone = std::move(sender); }
    thread.join();
    // Both requests shared one open, and the device is closed when the loop ends.
    EXPECT_EQ(output.opens, 1);
    EXPECT_FALSE(output.device_open());
    EXPECT_EQ(output.finished.size(), 2u);
    EXPECT_TRUE(log.text().empty());
}

}  // namespace
