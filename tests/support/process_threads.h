/*
 * process_threads.h - how many threads the test's process has, for tests
 * that check a thread of the libraries comes and goes with what needs it.
 */
#ifndef TARV_TEST_PROCESS_THREADS_H
#define TARV_TEST_PROCESS_THREADS_H

namespace tarv_test {

/* The threads of this process (Linux: /proc/self/task), or -1 when they
 * cannot be counted. */
int thread_count();

} // namespace tarv_test

#endif
