// The changes of a gamepad's buttons and hats between two updates. The back
// ends poll their devices once a step, and a state read once a step never
// shows a button pressed and let go in between (a quick tap). SDL reports each
// change it reads from a device as an event, in the order they came; the back
// ends count them and show one change an update, so that a tap is down in the
// next update and up in the one after: pressed in one step, released in the
// next, and taps in a row follow in the order they came. A button held across
// updates changes nothing and shows as before.
//
// SDL posts joystick events from the thread that updates the devices: the main
// thread, in the back end's update. The watches run there too.
#pragma once

#include <SDL.h>

#include <cstdint>

// One button: the value shown and the changes still to show.
class CButtonChanges {
public:
    // Changes that wait at most (32 taps); past them further taps are merged
    // into the last, so that a slow step never shows taps seconds late.
    static constexpr uint8_t kMaxWaiting = 64;

    // SDL reported a change of the button.
    void Changed()
    {
        if (++m_waiting > kMaxWaiting) m_waiting -= 2;
    }
    // The value to show this update, the button being held now or not.
    bool Next(bool held)
    {
        // A change SDL did not report (read before the device was listed)
        // leaves the value after all the waiting ones unlike the device's.
        if (((m_waiting & 1) != 0) != (held != m_shown)) Changed();
        if (m_waiting > 0) {
            --m_waiting;
            m_shown = !m_shown;
        }
        return m_shown;
    }
    bool Shown() const { return m_shown; }

private:
    bool m_shown = false;
    uint8_t m_waiting = 0;
};

// One hat: the bit set shown and the ones still to show, oldest first.
class CHatChanges {
public:
    static constexpr int kMaxWaiting = 64;

    // SDL reported the hat's new bit set; past the limit it replaces the last.
    void Changed(unsigned value)
    {
        if (m_count == kMaxWaiting) {
            m_values[(m_first + m_count - 1) % kMaxWaiting] = value;
            return;
        }
        m_values[(m_first + m_count) % kMaxWaiting] = value;
        ++m_count;
    }
    // The bit set to show this update, now being the hat's.
    unsigned Next(unsigned now)
    {
        if (m_count == 0) {
            m_shown = now;
        } else {
            m_shown = m_values[m_first];
            m_first = (m_first + 1) % kMaxWaiting;
            --m_count;
        }
        return m_shown;
    }

private:
    unsigned m_values[kMaxWaiting] = {};
    int m_first = 0;
    int m_count = 0;
    unsigned m_shown = 0;
};

// Button and hat changes (of the raw devices, and of the controllers that
// SDL works out from them) come to the watch; the axes' stay unreported. The
// event pump no longer reads the devices either: they are read in the back
// end's update alone, so that the update keeps the looks for new devices.
inline void Host_WatchPadChanges(SDL_EventFilter watch)
{
    SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    for (Uint32 type : {SDL_JOYHATMOTION, SDL_JOYBUTTONDOWN, SDL_JOYBUTTONUP, SDL_CONTROLLERBUTTONDOWN,
                        SDL_CONTROLLERBUTTONUP})
        SDL_EventState(type, SDL_ENABLE);
    SDL_AddEventWatch(watch, nullptr);
}

inline void Host_StopWatchingPadChanges(SDL_EventFilter watch)
{
    SDL_DelEventWatch(watch, nullptr);
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    SDL_ResetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS);
}

// Whether an event is of the kinds the watch is given, which SDL queues too.
inline bool Host_IsPadChange(const SDL_Event& event)
{
    return event.type >= SDL_JOYHATMOTION && event.type <= SDL_CONTROLLERBUTTONUP;
}

// The watch has seen the changes; they leave SDL's queue, which no event pump
// may be emptying. Joystick and controller events of other kinds are never
// queued.
inline void Host_DropQueuedPadChanges() { SDL_FlushEvents(SDL_JOYHATMOTION, SDL_CONTROLLERBUTTONUP); }
