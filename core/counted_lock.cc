// The counted lock: an interlocked counter with an auto-reset event.
#include "core/counted_lock.h"

#include "platform/handles.h"
#include "platform/sync.h"
#include "platform/thread.h"

HANDLE CCountedLock::Create() {
    m_nCount = -1;
    if (m_hEvent == nullptr) {
        m_hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    return m_hEvent;
}

CCountedLock::~CCountedLock() {
    if (m_hEvent != nullptr) {
        CloseHandle(m_hEvent);
        m_hEvent = nullptr;
    }
}

HANDLE CCountedLock::EnsureEvent() {
    HANDLE hEvent = __atomic_load_n(&m_hEvent, __ATOMIC_ACQUIRE);
    if (hEvent != nullptr) {
        return hEvent;
    }
    HANDLE hNew = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (hNew == nullptr) {
        return nullptr;
    }
    HANDLE hExisting = InterlockedCompareExchangePointer(
        reinterpret_cast<LPVOID volatile*>(&m_hEvent), hNew, nullptr);
    if (hExisting != nullptr) {
        CloseHandle(hNew);  // another thread installed one first
        return hExisting;
    }
    return hNew;
}

DWORD CCountedLock::Lock(DWORD) {
    if (InterlockedIncrement(&m_nCount) == 0) {
        return 0;  // it was free: ours without a kernel call
    }
    HANDLE hEvent;
    while ((hEvent = EnsureEvent()) == nullptr) {
        Sleep(1);  // the system refused the event; the release needs it as much as we do
    }
    WaitForSingleObject(hEvent, INFINITE);
    return 0;
}

void CCountedLock::Unlock() {
    if (InterlockedDecrement(&m_nCount) < 0) {
        return;  // nobody waits
    }
    HANDLE hEvent;
    while ((hEvent = EnsureEvent()) == nullptr) {
        Sleep(1);
    }
    SetEvent(hEvent);
}

CCountedLockHolder::CCountedLockHolder(CCountedLock* pLock) : m_pLock(pLock) {
    if (m_pLock != nullptr) {
        m_pLock->Lock(INFINITE);
    }
}

void CCountedLockHolder::Release() {
    if (m_pLock != nullptr) {
        m_pLock->Unlock();
        m_pLock = nullptr;
    }
}
