// Worker threads that one operation starts, shares its independent items among and joins
// before it returns.
#pragma once

#include <functional>

// The most workers one operation starts, whatever a setting asks for.
inline constexpr int MaxWorkerThreads = 256;

// The workers a setting asks for: 0 or less means as many as the hardware runs at once; the
// answer lies within 1 to MaxWorkerThreads.
int WorkerThreadCount(int Setting);

// Runs Work(i) for every i below Count on up to Threads workers, each item once, in any order
// and beside the others; Finished(i) runs on the calling thread in the order of i, each as soon
// as Work(i) has returned. Work reports nothing itself: what it records, Finished hands on.
// Finished answers false to leave the items after i undone. An exception from Work(i) is raised
// again in Finished(i)'s place; one from Finished stops the items not yet begun. Every worker
// has ended when RunWorkers returns or raises. Without workers (Threads 1, or none could be
// started) the calling thread runs each Work(i) just before Finished(i). With MaxAhead above 0,
// no item is begun until the one MaxAhead places before it is finished, which bounds what
// results wait for their Finished.
void RunWorkers(int Count, int Threads, const std::function<void(int)>& Work,
                const std::function<bool(int)>& Finished, int MaxAhead = 0);
