#pragma once

#include <QString>

#include <functional>
#include <optional>

// Asking for a rating at a good moment. This build has no store to ask
// through: the service records no peak and never asks.
class ReviewPromptService {
public:
    enum class Peak { exportSuccess = 1, chapteredBook = 2, milestone = 3, bigBook = 4 };
    static std::optional<Peak> peakFromRawValue(int raw);

    static ReviewPromptService& shared();

    void setReviewAction(std::function<void()> action) { m_reviewAction = std::move(action); }
    // Remembers `peak` only in a build that may ask; this one may not.
    void notePeak(Peak peak);
    std::optional<Peak> pendingPeak() const { return m_pendingPeak; }

    static constexpr bool isAppStoreBuild = false;

private:
    ReviewPromptService() = default;
    std::function<void()> m_reviewAction;
    std::optional<Peak> m_pendingPeak;
};
