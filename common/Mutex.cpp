#include "common/Mutex.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>

namespace {

constexpr mode_t kSemaphoreMode = 0777;

std::atomic<void (*)()> g_pause{nullptr};

} // namespace

void CMutex::SetPauseForTesting(void (*pause)()) {
    g_pause = pause;
}

std::string CMutex::SystemName(const char* baseName) {
    return std::string("/") + (baseName ? baseName : "");
}

CMutex::CMutex(bool startTaken, const char* baseName) {
    const std::string name = SystemName(baseName);
    // Create exclusively first so we know whether this object made it: only
    // then does startTaken mean it starts held by us. A racing creator or
    // remover between the two calls is met by trying again.
    for (int attempt = 0; attempt < 3 && m_pSemaphore == nullptr; ++attempt) {
        sem_t* created = ::sem_open(name.c_str(), O_CREAT | O_EXCL, kSemaphoreMode, startTaken ? 0u : 1u);
        if (created != SEM_FAILED) {
            m_pSemaphore = created;
            m_bHeld = startTaken;
            return;
        }
        if (errno != EEXIST)
            return;
        sem_t* opened = ::sem_open(name.c_str(), 0);
        if (opened != SEM_FAILED) {
            m_pSemaphore = opened;
            return;
        }
        if (errno != ENOENT)
            return;
    }
}

CMutex::~CMutex() {
    Unlock();
    if (m_pSemaphore != nullptr)
        ::sem_close(m_pSemaphore);
}

bool CMutex::Lock(int tries) {
    if (m_pSemaphore == nullptr)
        return true;
    // Taking it a second time would leave one count with no holder.
    if (m_bHeld)
        return true;
    if (tries == 0) {
        int rc;
        do
            rc = ::sem_wait(m_pSemaphore);
        while (rc != 0 && errno == EINTR);
        m_bHeld = rc == 0;
        return m_bHeld;
    }
    const int attempts = tries > 0 ? tries + 1 : 1;
    for (int i = 0; i < attempts && !m_bHeld; ++i) {
        int rc;
        do
            rc = ::sem_trywait(m_pSemaphore);
        while (rc != 0 && errno == EINTR);
        m_bHeld = rc == 0;
        if (void (*pause)() = g_pause.load())
            pause();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return m_bHeld;
}

bool CMutex::Unlock() {
    if (m_pSemaphore == nullptr)
        return true;
    if (!m_bHeld)
        return false;
    m_bHeld = false;
    return ::sem_post(m_pSemaphore) == 0;
}
