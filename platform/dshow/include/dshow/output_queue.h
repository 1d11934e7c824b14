// Queues samples for a downstream input pin, optionally on a thread of its
// own, sending them in batches. The thread is woken only when it has
// something to do: a full batch (any sample when batches need not be
// exact) or a marker (send now, end of stream, new segment, reset); it then
// takes everything queued at once.
#pragma once

#include <dshow/base_filter.h>

#include <deque>
#include <vector>

#define DEFAULTCACHE 10

class COutputQueue : public CCritSec {
 public:
  COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE, LONG lBatchSize = 1,
               BOOL bBatchExact = FALSE, LONG lListSize = DEFAULTCACHE, DWORD dwPriority = THREAD_PRIORITY_NORMAL,
               bool bFlushingOpt = false);
  ~COutputQueue();

  void BeginFlush();
  void EndFlush();
  void EOS();
  void SendAnyway();
  void NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
  // Takes over the caller's reference on each sample.
  HRESULT Receive(IMediaSample* pSample);
  HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed);
  void Reset();
  BOOL IsIdle();
  void SetPopEvent(HANDLE hEvent) { (void)hEvent; }

 protected:
  struct Packet {
    enum Kind { Sample, Eos, SendNow, Segment, ResetMark } kind;
    IMediaSample* sample;
    REFERENCE_TIME tStart, tStop;
    double dRate;
  };
  BOOL IsQueued() const { return m_bQueue; }
  void QueuePacket(const Packet& p);
  // Whether the waiting thread has work; the object's lock must be held.
  bool HasWork() const;
  // Wakes the thread when it waits and has work; the lock must be held.
  void WakeIfWorkLocked();
  void FreeSamples();
  // Without a thread: the held samples downstream in one call, its answer
  // kept as the queue's state; the send lock must be held.
  void SendHeldSamples();
  void ThreadProc();

  IPin* m_pPin;
  IMemInputPin* m_pInputPin = nullptr;
  BOOL m_bBatchExact;
  LONG m_lBatchSize;
  std::deque<Packet> m_List;
  std::vector<IMediaSample*> m_ppSamples;
  BOOL m_bQueue;
  bool m_bFlushing = false;
  bool m_bTerminate = false;
  bool m_bSendAnyway = false;
  bool m_bThreadIdle = true;
  bool m_bThreadWaiting = false;
  LONG m_nQueuedSamples = 0;  // samples in m_List
  LONG m_nQueuedMarkers = 0;  // other packets in m_List
  LONG m_nHeldSamples = 0;    // the thread's unsent batch, while it waits
  LONG m_nSinceSendNow = 0;   // samples queued since the last marker
  HRESULT m_hr = S_OK;
  std::condition_variable_any m_cv;
  std::condition_variable_any m_cvIdle;
  std::thread m_hThread;
  CCritSec m_sendLock;  // serialises batches sent downstream
};
