/*
 * Derives a GStreamer system clock that swaps its running time for one fixed reading once a flag
 * is set, so a pipeline using it sees time jump and stand still.
 */
#include "LeapingClock.h"

#include <gst/gst.h>

namespace {

struct TestLeapingClock {
    GstSystemClock parent;
    gint leapt;
    GstClockTime heldAt;
};

struct TestLeapingClockClass {
    GstSystemClockClass parent_class;
};

G_DEFINE_TYPE(TestLeapingClock, test_leaping_clock, GST_TYPE_SYSTEM_CLOCK)

GstClockTime leapingInternalTime(GstClock* clock)
{
    auto* self = reinterpret_cast<TestLeapingClock*>(clock);
    if (g_atomic_int_get(&self->leapt))
        return self->heldAt;
    return GST_CLOCK_CLASS(test_leaping_clock_parent_class)->get_internal_time(clock);
}

void test_leaping_clock_class_init(TestLeapingClockClass* klass)
{
    GST_CLOCK_CLASS(klass)->get_internal_time = leapingInternalTime;
}

void test_leaping_clock_init(TestLeapingClock*) {}

} // namespace

GstClock* LeapingClock::make()
{
    auto* clock = static_cast<GstClock*>(g_object_new(test_leaping_clock_get_type(), nullptr));
    // A new GstObject starts with a floating reference; sinking it leaves the caller a full one to
    // release.
    gst_object_ref_sink(clock);
    return clock;
}

void LeapingClock::leap(GstClock* clock, double seconds)
{
    auto* self = reinterpret_cast<TestLeapingClock*>(clock);
    self->heldAt = gst_clock_get_internal_time(clock) + static_cast<GstClockTime>(seconds * GST_SECOND);
    // Set after heldAt, so a thread that sees the flag also sees the time to hold.
    g_atomic_int_set(&self->leapt, 1);
}
