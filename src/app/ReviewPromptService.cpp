/*
 * Checks raw peak numbers and drops noted peaks, since isAppStoreBuild is false here.
 */
#include "app/ReviewPromptService.h"

std::optional<ReviewPromptService::Peak> ReviewPromptService::peakFromRawValue(int raw)
{
    // Must match Peak's range: 0 and 5 give none.
    if (raw < 1 || raw > 4)
        return std::nullopt;
    return Peak(raw);
}

ReviewPromptService& ReviewPromptService::shared()
{
    static ReviewPromptService* instance = new ReviewPromptService();
    return *instance;
}

void ReviewPromptService::notePeak(Peak peak)
{
    if (isAppStoreBuild)
        m_pendingPeak = peak;
}
