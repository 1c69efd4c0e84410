// The cross-process port lock: a system-wide named counting semaphore that
// this program and its sibling programs take before they use the shared modem
// port, with a bounded polling wait.
//
// System name: "/" followed by the base name, as sem_open wants it (on Linux
// the semaphore appears as /dev/shm/sem.<base name>). The port lock's base
// name is kPortLockName, so every program that shares the port opens
// "/IykjesJfjcaOcdbu". The semaphore is created with the value 1 (free) and
// mode 0777 (less the creator's umask) and is never removed: it outlives the
// processes that use it. When it cannot be opened, nothing is locked and the
// object reports success.
#pragma once

#include <string>

#include <semaphore.h>

// Base name of the modem port's lock, shared with the sibling programs.
inline constexpr const char* kPortLockName = "IykjesJfjcaOcdbu";

class CMutex {
public:
    // Opens the named semaphore, creating it when absent. A semaphore this
    // object creates with startTaken starts at 0 and is held by this object,
    // so that it can be given back; an existing one is only opened.
    CMutex(bool startTaken, const char* baseName);
    virtual ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // tries == 0: waits without a limit. tries > 0: up to tries + 1 attempts
    // without waiting, each followed by a 1 ms pause (about `tries` ms in all);
    // a negative count makes one attempt.
    // True when taken, when this object already holds it, or when there is no
    // semaphore.
    bool Lock(int tries);
    // Gives the semaphore back if this object holds it. False when it did not
    // hold it: nobody can release a port they did not take.
    bool Unlock();

    // The name sem_open gets for a base name.
    static std::string SystemName(const char* baseName);

    // Replaces the 1 ms pause after each attempt (nullptr: the real pause),
    // so a test can count the attempts instead of timing them.
    static void SetPauseForTesting(void (*pause)());

private:
    sem_t* m_pSemaphore = nullptr;
    bool m_bHeld = false;
};
