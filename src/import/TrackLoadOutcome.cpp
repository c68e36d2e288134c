/*
 * Turns a load failure reason into the localised text for the post-import report. One switch picks
 * the text by its key, and a reason without a text of its own leaves the switch and gets the
 * generic one at the end. Nothing is kept between calls, so the result depends only on the reason
 * and on what the localisation lookup returns.
 */
#include "import/TrackLoadOutcome.h"

#include "platform/Localization.h"

QString TrackLoadOutcome::message(FailureReason reason)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point at
    // a reason added later without a case here. Until it gets one, such a reason shows the generic
    // text.
    switch (reason) {
    case FailureReason::brokenAudioStream:
        return Localization::text("import.failure.brokenStream",
                                  "audio stream couldn't be decoded — file may be damaged or improperly converted",
                                  "Reason shown in post-import alert when AAC packets fail to decode");
    case FailureReason::zeroDuration:
        return Localization::text("import.failure.zeroDuration", "no readable audio (file is truncated or empty)",
                                  "Reason shown in post-import alert when duration can't be determined");
    case FailureReason::timeout:
        return Localization::text("import.failure.timeout", "file took too long to load — likely structurally damaged",
                                  "Reason shown in post-import alert when AVFoundation times out");
    case FailureReason::unsupportedCodec:
        return Localization::text("import.failure.unsupportedCodec",
                                  "xHE-AAC (USAC) audio can't be decoded here — convert the file to AAC or MP3 first",
                                  "Reason shown in post-import alert for xHE-AAC files, which cannot be decoded");
    case FailureReason::unreadableName:
        return Localization::text("import.failure.unreadableName",
                                  "its name is not valid text (UTF-8), so it cannot be opened — rename it",
                                  "Reason shown in post-import alert for a file whose name is not valid UTF-8");
    case FailureReason::pathTooLong:
        return Localization::text("import.failure.pathTooLong",
                                  "folder nested too deep — the paths of its files are longer than the system allows",
                                  "Reason shown in post-import alert for a folder whose files' paths are too long");
    // Leaves the switch instead of returning, so that the return below also serves a value that
    // matches no case and the function cannot run off its end.
    case FailureReason::other:
        break;
    }
    return Localization::text("import.failure.other",
                              "file couldn't be opened — unsupported format or container is corrupt",
                              "Generic reason shown when no specific failure signal is available");
}
