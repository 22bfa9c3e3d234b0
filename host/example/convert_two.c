/*
 * Starts the engine with two conversions allowed at once and queues two JSON-settings conversions
 * with ids 1 and 2. It then waits on a condition variable until both callbacks have run and shuts
 * down. The exit code is 0 only when both succeeded, 2 on wrong arguments.
 */
#include <pthread.h>
#include <stdio.h>
#include <vellix_host.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int pending = 2;
static int failures = 0;

/* Runs on the engine thread, so the shared counters change only under the mutex; the signal wakes
   main to recheck pending. */
static void done(int64_t id, int32_t result, const char* message, void* user_data) {
    (void)user_data;
    printf("request %lld: result %d %s\n", (long long)id, result, message);
    pthread_mutex_lock(&lock);
    if (result != VLX_RESULT_OK) failures++;
    pending--;
    pthread_cond_signal(&changed);
    pthread_mutex_unlock(&lock);
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;  /* engine_dir settings_json_1 settings_json_2 */
    if (vlx_engine_init(argv[1], NULL, NULL, 0, 0, 2) != VLX_RESULT_OK) {
        fprintf(stderr, "init failed: %s\n", vlx_engine_last_error());
        return 1;
    }
    if (vlx_convert_json_async(1, argv[2], "one.pdf", "one-report.json", NULL, done, NULL) != VLX_RESULT_OK ||
        vlx_convert_json_async(2, argv[3], "two.pdf", "two-report.json", NULL, done, NULL) != VLX_RESULT_OK) {
        fprintf(stderr, "refused: %s\n", vlx_engine_last_error());
        vlx_engine_shutdown();
        return 1;
    }
    pthread_mutex_lock(&lock);
    while (pending > 0) pthread_cond_wait(&changed, &lock);
    pthread_mutex_unlock(&lock);
    vlx_engine_shutdown();
    return failures == 0 ? 0 : 1;
}
