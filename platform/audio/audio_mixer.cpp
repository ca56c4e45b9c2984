/*
 * Gives the playback volume and mute controls two backends: one kept in process memory for the
 * test drivers, one on the ALSA simple mixer. The in-memory mixers work on one shared state and
 * register themselves there, so a change made through one of them or by a test is announced to
 * every open mixer. The ALSA mixer has a thread that sleeps in poll until the card reports
 * something. Both kinds push their notices into a queue of their own, and OnChanged is called from
 * there, outside the locks. A notice carries no values, so the owner reads the controls again.
 */
#include "platform/audio/audio_mixer.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/msg/ordered_queue.h"

namespace audio {
namespace {

// Change notices waiting for the GUI thread; more are pointless, one
// re-read catches up with all of them.
constexpr size_t kNoticeQueue = 8;

// ------------------------------------------------------------ in memory

class TMemoryMixer;

struct TMemoryShared {
    // Guards all the fields below. It is not recursive, so code holding it must not call anything
    // that takes it again.
    std::mutex Lock;
    bool Present = true;
    TMemoryMixerState State;
    // Not owned: each mixer adds itself when constructed and removes itself when destroyed.
    std::vector<TMemoryMixer*> Open;
};

TMemoryShared& Shared()
{
    static TMemoryShared S;
    return S;
}

class TMemoryMixer : public TAudioMixer {
public:
    TMemoryMixer() : FQueue(kNoticeQueue)
    {
        std::lock_guard<std::mutex> L(Shared().Lock);
        Shared().Open.push_back(this);
    }
    ~TMemoryMixer() override
    {
        // Leaving the list under the lock means Change either finds this mixer with its queue
        // still alive or does not find it at all. FQueue is destroyed only after this body has
        // ended.
        std::lock_guard<std::mutex> L(Shared().Lock);
        auto& V = Shared().Open;
        V.erase(std::remove(V.begin(), V.end(), this), V.end());
    }
    bool GetVolume(TMixerLine Line, uint32_t& Value) override
    {
        std::lock_guard<std::mutex> L(Shared().Lock);
        Value = Shared().State.Volume[int(Line)];
        return true;
    }
    bool SetVolume(TMixerLine Line, uint32_t Value) override
    {
        // Clamped to the top of the range, so 70000 is stored as 65535.
        Change([&](TMemoryMixerState& S) { S.Volume[int(Line)] = std::min<uint32_t>(Value, 65535); });
        return true;
    }
    bool GetMute(TMixerLine Line, bool& On) override
    {
        std::lock_guard<std::mutex> L(Shared().Lock);
        On = Shared().State.Mute[int(Line)];
        return true;
    }
    bool SetMute(TMixerLine Line, bool On) override
    {
        Change([&](TMemoryMixerState& S) { S.Mute[int(Line)] = On; });
        return true;
    }

    // Tells this mixer's owner, later, on the GUI thread.
    void Notify()
    {
        FQueue.Push([this] {
            if (OnChanged) OnChanged();
        });
    }

    // The one path by which State is modified: Fn edits it under the lock, then every open mixer
    // is notified, including the one that asked for the change and even when the value stayed the
    // same.
    template <typename TFn>
    static void Change(TFn Fn)
    {
        std::lock_guard<std::mutex> L(Shared().Lock);
        Fn(Shared().State);
        // Notify only queues the call. An OnChanged run right here would block on the lock as soon
        // as it read a volume.
        for (TMemoryMixer* M : Shared().Open) M->Notify();
    }

private:
    TOrderedQueue FQueue;  // freed with the mixer, so no notice outlives it
};

// ------------------------------------------------------------ ALSA

// The simple mixer of one card. A thread waits on the mixer's descriptors
// and hands each change to the GUI thread; the control calls themselves run
// on the GUI thread, under a lock shared with the thread's event handling.
class TAlsaMixer : public TAudioMixer {
public:
    TAlsaMixer(snd_mixer_t* Mixer, snd_mixer_elem_t* Master, snd_mixer_elem_t* Wave)
        : FMixer(Mixer), FQueue(kNoticeQueue)
    {
        FElem[0] = Master;
        FElem[1] = Wave;
        // The eventfd exists to wake the thread out of its endless poll. Without it no thread is
        // started: the control calls still work, but no change is reported.
        FStopFd = eventfd(0, EFD_CLOEXEC);
        if (FStopFd >= 0) FThread = std::thread([this] { Watch(); });
    }
    ~TAlsaMixer() override
    {
        // The order matters: wake the thread, wait for it, and only then close the descriptor and
        // the mixer it was using. FQueue, which the thread pushes to, is destroyed after this
        // body.
        if (FThread.joinable()) {
            const uint64_t One = 1;
            (void)!write(FStopFd, &One, sizeof One);
            FThread.join();
        }
        if (FStopFd >= 0) close(FStopFd);
        snd_mixer_close(FMixer);
    }
    bool GetVolume(TMixerLine Line, uint32_t& Value) override
    {
        std::lock_guard<std::mutex> L(FLock);
        snd_mixer_elem_t* E = FElem[int(Line)];
        if (!E || !snd_mixer_selem_has_playback_volume(E)) return false;
        long Min = 0, Max = 0, V = 0;
        // An empty range is refused here because the scaling below divides by Max - Min.
        if (snd_mixer_selem_get_playback_volume_range(E, &Min, &Max) < 0 || Max <= Min) return false;
        if (snd_mixer_selem_get_playback_volume(E, SND_MIXER_SCHN_FRONT_LEFT, &V) < 0) return false;
        // Scales the card's own range to 0..65535, rounding down. With a range of 0 to 87, step 44
        // reads as 33144. The left channel stands for all of them.
        Value = uint32_t((V - Min) * 65535 / (Max - Min));
        return true;
    }
    bool SetVolume(TMixerLine Line, uint32_t Value) override
    {
        std::lock_guard<std::mutex> L(FLock);
        snd_mixer_elem_t* E = FElem[int(Line)];
        if (!E || !snd_mixer_selem_has_playback_volume(E)) return false;
        long Min = 0, Max = 0;
        if (snd_mixer_selem_get_playback_volume_range(E, &Min, &Max) < 0 || Max <= Min) return false;
        // Rounds to the nearest card step, in 64 bits so that the product fits. With a range of 0
        // to 87, 32768 gives step 44, which reads back as 33144; setting 33144 gives step 44
        // again. Callers must therefore expect a value near the one they set, not the same one.
        const long V = Min + long((std::min<uint32_t>(Value, 65535) * uint64_t(Max - Min) + 32767) / 65535);
        return snd_mixer_selem_set_playback_volume_all(E, V) >= 0;
    }
    bool GetMute(TMixerLine Line, bool& On) override
    {
        std::lock_guard<std::mutex> L(FLock);
        snd_mixer_elem_t* E = FElem[int(Line)];
        if (!E || !snd_mixer_selem_has_playback_switch(E)) return false;
        int Sw = 1;
        if (snd_mixer_selem_get_playback_switch(E, SND_MIXER_SCHN_FRONT_LEFT, &Sw) < 0) return false;
        On = Sw == 0;  // the switch is "sound on"
        return true;
    }
    bool SetMute(TMixerLine Line, bool On) override
    {
        std::lock_guard<std::mutex> L(FLock);
        snd_mixer_elem_t* E = FElem[int(Line)];
        if (!E || !snd_mixer_selem_has_playback_switch(E)) return false;
        return snd_mixer_selem_set_playback_switch_all(E, On ? 0 : 1) >= 0;
    }

private:
    // Thread body: runs until the destructor signals FStopFd, or poll or the event handling fails.
    void Watch()
    {
        for (;;) {
            std::vector<pollfd> Fds;
            {
                std::lock_guard<std::mutex> L(FLock);
                const int N = snd_mixer_poll_descriptors_count(FMixer);
                // Slot 0 is kept for FStopFd, the mixer's descriptors follow from slot 1. The list
                // is built anew on each pass.
                Fds.resize(size_t(N > 0 ? N : 0) + 1);
                if (N > 0) snd_mixer_poll_descriptors(FMixer, Fds.data() + 1, unsigned(N));
            }
            Fds[0] = pollfd{FStopFd, POLLIN, 0};
            // Waits without FLock; holding it here would block every control call until the card
            // next changed.
            if (poll(Fds.data(), Fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before the mixer is touched, so a stop wins over changes that arrive with
            // it.
            if (Fds[0].revents) return;
            {
                std::lock_guard<std::mutex> L(FLock);
                // Takes in the pending events, which also brings the element values up to date.
                // Left unread, they would make the next poll return at once.
                if (snd_mixer_handle_events(FMixer) < 0) return;
            }
            FQueue.Push([this] {
                if (OnChanged) OnChanged();
            });
        }
    }

    snd_mixer_t* FMixer;
    // Indexed by TMixerLine: Master is 0, Wave is 1. Either may be null, and calls for that line
    // then return false. The elements belong to FMixer.
    snd_mixer_elem_t* FElem[2] = {nullptr, nullptr};
    std::mutex FLock;
    int FStopFd = -1;
    TOrderedQueue FQueue;
    std::thread FThread;
};

// Returns null when the card has no such control. The element stays owned by the mixer and is
// valid until that is closed; the id lives on this function's stack only.
snd_mixer_elem_t* FindElem(snd_mixer_t* M, const char* Name)
{
    snd_mixer_selem_id_t* Id;
    snd_mixer_selem_id_alloca(&Id);
    snd_mixer_selem_id_set_index(Id, 0);
    snd_mixer_selem_id_set_name(Id, Name);
    return snd_mixer_find_selem(M, Id);
}

}  // namespace

// Affects later calls of OpenMemoryMixer only; mixers already open go on working.
void SetTestMixerPresent(bool On)
{
    std::lock_guard<std::mutex> L(Shared().Lock);
    Shared().Present = On;
}

bool TestMixerPresent()
{
    std::lock_guard<std::mutex> L(Shared().Lock);
    return Shared().Present;
}

TMemoryMixerState TestMixerState()
{
    std::lock_guard<std::mutex> L(Shared().Lock);
    return Shared().State;
}

void SetTestMixerState(const TMemoryMixerState& State)
{
    // Replaces the whole state as given, without the clamping that SetVolume does.
    TMemoryMixer::Change([&](TMemoryMixerState& S) { S = State; });
}

std::unique_ptr<TAudioMixer> OpenMemoryMixer()
{
    // The lock is taken and released inside this call, before the constructor takes it again.
    if (!TestMixerPresent()) return nullptr;
    return std::make_unique<TMemoryMixer>();
}

std::unique_ptr<TAudioMixer> OpenAlsaMixer(const std::string& Device)
{
    // A PCM name like "hw:1,0" or "plughw:1" names card 1; anything else
    // (the "default" PCM) uses the default card's mixer.
    std::string Card = "default";
    const size_t Colon = Device.find(':');
    if (Colon != std::string::npos && Device.compare(0, 2, "hw") == 0) {
        // For "hw:1,0" the colon is at 2 and the comma at 4, so one character is taken and the
        // card is "hw:1". Without a comma the count is huge and substr stops at the end of the
        // string.
        Card = "hw:" + Device.substr(Colon + 1, Device.find(',', Colon) - Colon - 1);
    }
    snd_mixer_t* M = nullptr;
    if (snd_mixer_open(&M, 0) < 0) return nullptr;
    // From here on, each failure has to close M by hand, until the TAlsaMixer at the end takes it
    // over.
    if (snd_mixer_attach(M, Card.c_str()) < 0 || snd_mixer_selem_register(M, nullptr, nullptr) < 0 ||
        snd_mixer_load(M) < 0) {
        snd_mixer_close(M);
        return nullptr;
    }
    snd_mixer_elem_t* Master = FindElem(M, "Master");
    snd_mixer_elem_t* Wave = FindElem(M, "PCM");
    // One control is enough to be useful; only a card with neither is refused.
    if (!Master && !Wave) {
        snd_mixer_close(M);
        return nullptr;
    }
    return std::make_unique<TAlsaMixer>(M, Master, Wave);
}

}  // namespace audio
