/*
    A stereo pass-through LV2 plug-in for the real-host tests: it writes one line
    for every time:Position object a host sends, with the block it arrived in, the
    samples the plug-in had run before that block, the event's offset and every
    property as key=type:value. Hosts differ in which fields they send and when,
    and this is how the tests see it. The file is $TESK_TIMELOG (appended).

    With $TESK_TIMELOG_SOURCE set it is a signal source instead of a pass-through,
    for hosts without a test signal of their own (jalv on JACK's dummy driver):
    the left output is a steady 0.5, the right output 0.5 while the host says the
    transport rolls (from the sample its position event is for) and 0 otherwise,
    so a recording shows on which sample the transport started.

    Writing a file from run() is not real-time safe; this plug-in only ever runs
    in tests.
*/
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct
{
    const LV2_Atom_Sequence* control;
    const float* in[2];
    float* out[2];
    LV2_URID_Unmap* unmap;
    LV2_URID atomObject, atomBlank, timePosition, atomLong, atomInt, atomFloat, atomDouble;
    FILE* log;
    int source;
    float rolling;
    LV2_URID timeSpeed;
    unsigned long blocks;
    unsigned long long frames;
} TimeLog;

static const char* shortName (const TimeLog* self, LV2_URID urid)
{
    if (self->unmap == NULL)
        return "?";
    const char* uri = self->unmap->unmap (self->unmap->handle, urid);
    if (uri == NULL)
        return "?";
    const char* hash = strrchr (uri, '#');
    return hash != NULL ? hash + 1 : uri;
}

static LV2_Handle instantiate (const LV2_Descriptor* descriptor, double rate, const char* bundle,
                               const LV2_Feature* const* features)
{
    (void) descriptor;
    (void) bundle;
    LV2_URID_Map* map = NULL;
    LV2_URID_Unmap* unmap = NULL;
    for (int i = 0; features[i] != NULL; ++i)
    {
        if (strcmp (features[i]->URI, LV2_URID__map) == 0)
            map = (LV2_URID_Map*) features[i]->data;
        else if (strcmp (features[i]->URI, LV2_URID__unmap) == 0)
            unmap = (LV2_URID_Unmap*) features[i]->data;
    }
    if (map == NULL)
        return NULL;

    TimeLog* self = (TimeLog*) calloc (1, sizeof (TimeLog));
    if (self == NULL)
        return NULL;
    self->unmap = unmap;
    self->atomObject = map->map (map->handle, LV2_ATOM__Object);
    self->atomBlank = map->map (map->handle, LV2_ATOM__Blank);
    self->timePosition = map->map (map->handle, LV2_TIME__Position);
    self->atomLong = map->map (map->handle, LV2_ATOM__Long);
    self->atomInt = map->map (map->handle, LV2_ATOM__Int);
    self->atomFloat = map->map (map->handle, LV2_ATOM__Float);
    self->atomDouble = map->map (map->handle, LV2_ATOM__Double);
    self->timeSpeed = map->map (map->handle, LV2_TIME__speed);
    self->source = getenv ("TESK_TIMELOG_SOURCE") != NULL;

    const char* path = getenv ("TESK_TIMELOG");
    self->log = path != NULL ? fopen (path, "a") : NULL;
    if (self->log != NULL)
    {
        setvbuf (self->log, NULL, _IOLBF, 0);
        fprintf (self->log, "instantiate rate=%g\n", rate);
    }
    return self;
}

static void connectPort (LV2_Handle instance, uint32_t port, void* data)
{
    TimeLog* self = (TimeLog*) instance;
    switch (port)
    {
        case 0: self->control = (const LV2_Atom_Sequence*) data; break;
        case 1: self->in[0] = (const float*) data; break;
        case 2: self->in[1] = (const float*) data; break;
        case 3: self->out[0] = (float*) data; break;
        case 4: self->out[1] = (float*) data; break;
        default: break;
    }
}

static void logValue (const TimeLog* self, const LV2_Atom* value)
{
    const void* body = LV2_ATOM_BODY_CONST (value);
    if (value->type == self->atomLong)
        fprintf (self->log, "Long:%lld", (long long) *(const int64_t*) body);
    else if (value->type == self->atomInt)
        fprintf (self->log, "Int:%d", *(const int32_t*) body);
    else if (value->type == self->atomFloat)
        fprintf (self->log, "Float:%.9g", *(const float*) body);
    else if (value->type == self->atomDouble)
        fprintf (self->log, "Double:%.17g", *(const double*) body);
    else
        fprintf (self->log, "%s:?", shortName (self, value->type));
}

static void writeOutputs (TimeLog* self, uint32_t from, uint32_t to)
{
    for (uint32_t i = from; i < to; ++i)
    {
        if (self->source)
        {
            if (self->out[0] != NULL) self->out[0][i] = 0.5f;
            if (self->out[1] != NULL) self->out[1][i] = self->rolling;
        }
        else
        {
            for (int c = 0; c < 2; ++c)
                if (self->in[c] != NULL && self->out[c] != NULL)
                    self->out[c][i] = self->in[c][i];
        }
    }
}

static void run (LV2_Handle instance, uint32_t samples)
{
    TimeLog* self = (TimeLog*) instance;
    uint32_t done = 0;
    if (self->control != NULL)
    {
        LV2_ATOM_SEQUENCE_FOREACH (self->control, ev)
        {
            if (ev->body.type != self->atomObject && ev->body.type != self->atomBlank)
                continue;
            const LV2_Atom_Object* object = (const LV2_Atom_Object*) &ev->body;
            if (object->body.otype != self->timePosition)
                continue;

            const uint32_t at = ev->time.frames < 0 ? 0 : (ev->time.frames > samples ? samples : (uint32_t) ev->time.frames);
            writeOutputs (self, done, at);
            done = at;

            if (self->log != NULL)
                fprintf (self->log, "position block=%lu frames=%llu offset=%lld", self->blocks, self->frames,
                         (long long) ev->time.frames);
            LV2_ATOM_OBJECT_FOREACH (object, property)
            {
                if (self->log != NULL)
                {
                    fprintf (self->log, " %s=", shortName (self, property->key));
                    logValue (self, &property->value);
                }
                if (property->key == self->timeSpeed && property->value.type == self->atomFloat)
                    self->rolling = *(const float*) LV2_ATOM_BODY_CONST (&property->value) != 0.0f ? 0.5f : 0.0f;
            }
            if (self->log != NULL)
                fputc ('\n', self->log);
        }
    }
    writeOutputs (self, done, samples);

    ++self->blocks;
    self->frames += samples;
}

static void deactivate (LV2_Handle instance)
{
    TimeLog* self = (TimeLog*) instance;
    if (self->log != NULL)
        fprintf (self->log, "deactivate blocks=%lu frames=%llu\n", self->blocks, self->frames);
}

static void cleanup (LV2_Handle instance)
{
    TimeLog* self = (TimeLog*) instance;
    if (self->log != NULL)
        fclose (self->log);
    free (self);
}

static const LV2_Descriptor descriptor = {
    "urn:velmora:tesk-test:timelog", instantiate, connectPort, NULL, run, deactivate, cleanup, NULL
};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : NULL;
}
