/* An audio adapter plugin that plays nothing: a thread of its own pulls every channel's
 * frames through the host's callback as fast as they come and appends them to
 * "audiolog-<n>.raw" (n counts the channels allocated, from 1) in the current folder;
 * "audiolog.txt" lists the calls the host made (open, alloc, attrs, free with the frames
 * pulled, close).
 *
 * When it is required at start-up it registers itself twice: first with a channel count
 * of 0, then (unless GX_AUDIOLOG_ONLY_ZERO is set) with a buffer size of 4096 and 4
 * channels. Commands (table "audiolog"):
 *   Results()  the codes of the two start-up registrations
 *   Late()     the codes of a registration now and of a buffer-size update now
 * As a sample saver it registers format "log" (#SMPFMT_LOG, 4242): SaveSample writes the
 * sample's bytes as they are handed over, behind a line of the record's fields; a file
 * named "refused" is not written (the save fails).
 *   SampleData(id)  the sample's data record (size, frames, channels, bits, frequency,
 *              flags) and its second value; the copy it is handed gets 12345 there,
 *              which goes back into the sample. "none" when the host refuses.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "media/sound_plugin.h"
#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"
#include "tests/plugins/test_library_entries.h"

static const PluginApi* g_api;
static PluginInfo* g_info;
static int g_codes[2] = {-1, -1};

#define MAX_CHANNELS 16
#define PULL_FRAMES 300

typedef struct Channel {
    int used, number, frame_bytes;
    GxpAudioPullFn pull;
    void* user;
    long frames;
    FILE* raw;
} Channel;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static Channel g_channels[MAX_CHANNELS];
static int g_allocated;
static pthread_t g_thread;
static int g_running;
static FILE* g_log;

static void log_line(const char* text) {
    if (!g_log) g_log = fopen("audiolog.txt", "w");
    if (!g_log) return;
    fputs(text, g_log);
    fputc('\n', g_log);
    fflush(g_log);
}

static void* pull_thread(void* arg) {
    (void)arg;
    static unsigned char buffer[PULL_FRAMES * 4];
    for (;;) {
        pthread_mutex_lock(&g_lock);
        if (!g_running) {
            pthread_mutex_unlock(&g_lock);
            return NULL;
        }
        for (int i = 0; i < MAX_CHANNELS; ++i) {
            Channel* c = &g_channels[i];
            if (!c->used) continue;
            int n = c->pull(NULL, NULL, buffer, PULL_FRAMES, c->user);
            if (n > 0 && n <= PULL_FRAMES) {
                c->frames += n;
                if (c->raw) fwrite(buffer, (size_t)c->frame_bytes, (size_t)n, c->raw);
            }
        }
        pthread_mutex_unlock(&g_lock);
        usleep(200);
    }
}

GXP_EXPORT void* gxp_OpenAudio(void* a, void* b) {
    (void)a, (void)b;
    pthread_mutex_lock(&g_lock);
    log_line("open");
    g_running = 1;
    pthread_mutex_unlock(&g_lock);
    if (pthread_create(&g_thread, NULL, pull_thread, NULL) != 0) return NULL;
    return &g_thread;
}

GXP_EXPORT void gxp_CloseAudio(void* audio) {
    (void)audio;
    pthread_mutex_lock(&g_lock);
    g_running = 0;
    pthread_mutex_unlock(&g_lock);
    pthread_join(g_thread, NULL);
    log_line("close");
}

GXP_EXPORT void* gxp_AllocAudioChannel(void* audio, int32_t format, int32_t frequency, int32_t volume,
                                       GxpAudioPullFn pull, int32_t zero1, void* user, int32_t zero2) {
    static const int bytes[6] = {1, 2, 1, 2, 2, 4};
    (void)audio;
    if (format < 0 || format > 5 || !pull) return NULL;
    pthread_mutex_lock(&g_lock);
    Channel* c = NULL;
    for (int i = 0; i < MAX_CHANNELS && !c; ++i)
        if (!g_channels[i].used) c = &g_channels[i];
    if (c) {
        char name[64], line[160];
        memset(c, 0, sizeof *c);
        c->number = ++g_allocated;
        c->frame_bytes = bytes[format];
        c->pull = pull;
        c->user = user;
        snprintf(name, sizeof name, "audiolog-%d.raw", c->number);
        c->raw = fopen(name, "wb");
        snprintf(line, sizeof line, "alloc %d format %d frequency %d volume %d zeros %d %d", c->number, format,
                 frequency, volume, zero1, zero2);
        log_line(line);
        c->used = 1;
    }
    pthread_mutex_unlock(&g_lock);
    return c;
}

GXP_EXPORT void gxp_FreeAudioChannel(void* audio, void* channel) {
    (void)audio;
    pthread_mutex_lock(&g_lock);
    Channel* c = (Channel*)channel;
    char line[96];
    snprintf(line, sizeof line, "free %d frames %ld", c->number, c->frames);
    log_line(line);
    if (c->raw) fclose(c->raw);
    memset(c, 0, sizeof *c);
    pthread_mutex_unlock(&g_lock);
}

GXP_EXPORT void gxp_SetChannelAttributes(void* audio, void* channel, PluginTagItem* tags) {
    (void)audio;
    pthread_mutex_lock(&g_lock);
    Channel* c = (Channel*)channel;
    char line[160];
    int at = snprintf(line, sizeof line, "attrs %d", c->number);
    for (PluginTagItem* t = tags; t && t->tag && at < (int)sizeof line - 24; ++t)
        at += snprintf(line + at, sizeof line - (size_t)at, " %u=%lld", t->tag, (long long)t->value);
    log_line(line);
    pthread_mutex_unlock(&g_lock);
}

static int cmd_results(struct VMState* L) {
    g_api->script->vm_push_number(L, g_codes[0]);
    g_api->script->vm_push_number(L, g_codes[1]);
    return 2;
}

static int cmd_late(struct VMState* L) {
    PluginTagItem tags[] = {{AUDIOTAG_BUFFER_SIZE, 0, 512}, {0, 0, 0}};
    g_api->script->vm_push_number(L, g_api->audio->sound_register_adapter(g_info, 0, NULL));
    g_api->script->vm_push_number(L, g_api->audio->sound_register_adapter(g_info, AUDIOADAPTER_UPDATE, tags));
    return 2;
}

static int cmd_sample_data(struct VMState* L) {
    const ScriptApi* S = g_api->script;
    PluginObjectId id;
    if (S->api_get_object_id(L, 1, &id) != 0) return 0;
    PluginSampleData d;
    void* handle = g_api->audio->api_sample_data(&id, 0, NULL, &d);
    if (!handle) {
        S->vm_push_string(L, "none");
        return 1;
    }
    int16_t* values = (int16_t*)d.data;
    const uint32_t fields[6] = {d.size, d.frames, d.channels, d.bits, d.frequency, d.flags};
    for (int i = 0; i < 6; ++i) S->vm_push_number(L, fields[i]);
    S->vm_push_number(L, values[1]);
    values[1] = 12345;
    g_api->audio->api_sample_data_free(handle);
    return 7;
}

static GxpCommandEntry g_commands[] = {
    {"Results", cmd_results}, {"Late", cmd_late}, {"SampleData", cmd_sample_data}, {NULL, NULL}};
static GxpConstantEntry g_constants[] = {{NULL, NULL, 0}};

GXP_EXPORT int gxp_RegisterSampleSaver(GxpSaverFormat* format) {
    format->flags = 0;
    format->format_id = 4242;
    format->name = "log";
    return 1;
}

GXP_EXPORT int gxp_SaveSample(const char* name, SampleSaveInfo* info) {
    if (!name || strcmp(name, "refused") == 0) return 0;
    FILE* f = fopen(name, "wb");
    if (!f) return 0;
    fprintf(f, "%d %d %d %d %d %u %d %d %d\n", info->size, info->frames, info->channels, info->bits, info->frequency,
            info->flags, info->format_id, info->adapter != NULL, info->user_tags != NULL);
    fwrite(info->data, 1, (size_t)info->size, f);
    return fclose(f) == 0;
}

GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char* path) {
    (void)path;
    g_api = api;
    g_info = info;
    info->capabilities = PLUGINCAPS_LIBRARY | PLUGINCAPS_REQUIRE | PLUGINCAPS_AUDIOADAPTER | PLUGINCAPS_SAVESAMPLE;
    info->version = 1;
    info->revision = 0;
    info->name = "audiolog test plugin";
    info->module_name = "audiolog";
    info->author = "Test Author";
    info->description = "Pulls and logs the frames of every audio channel";
    info->date = "17.12.2026";
    return 1;
}

GXP_EXPORT int gxp_RequirePlugin(struct VMState* L, int version, int revision, uint32_t zero, GxpTagItem* tags) {
    (void)L, (void)version, (void)revision, (void)zero, (void)tags;
    PluginTagItem none[] = {{AUDIOTAG_CHANNELS, 0, 0}, {0, 0, 0}};
    PluginTagItem four[] = {{AUDIOTAG_BUFFER_SIZE, 0, 4096}, {AUDIOTAG_CHANNELS, 0, 4}, {0, 0, 0}};
    g_codes[0] = g_api->audio->sound_register_adapter(g_info, 0, none);
    if (!getenv("GX_AUDIOLOG_ONLY_ZERO")) g_codes[1] = g_api->audio->sound_register_adapter(g_info, 0, four);
    return 0;
}

GX_TEST_LIBRARY_ENTRIES("audiolog")
