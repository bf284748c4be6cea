/*
 * Runs a function on a newly created thread with a stack size the caller chooses, joins that
 * thread before returning, and reports the calling thread's stack size.
 */
#include "big_stack.hpp"

#include <pthread.h>

#include <cstring>

namespace qrn {

namespace {

void* trampoline(void* arg) {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
}

}  // namespace

int runWithStack(std::size_t bytes, std::function<void()> work) {
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr)) return e;
    int e = pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    // &work points into this frame; the join below keeps it alive for the whole of the thread's
    // run.
    if (!e) e = pthread_create(&thread, &attr, trampoline, &work);
    pthread_attr_destroy(&attr);
    if (e) return e;
    return pthread_join(thread, nullptr);
}

std::size_t currentStackSize() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr)) return 0;
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

std::string osErrorText(int err) {
    return "error " + std::to_string(err) + " (" + std::strerror(err) + ")";
}

}  // namespace qrn
