#pragma once

#include "media/FFmpegConfigurationService.h"
#include "platform/Dependencies.h"

// Swaps a new ffmpeg configuration service (empty cache) into the shared
// container for one test, so a fake Tools folder is looked up afresh.
class FreshConfig {
public:
    FreshConfig()
    {
        m_previous = Dependencies::sharedFFmpegConfigService();
        Dependencies::update([](Dependencies& d) {
            d.ffmpegConfigService = std::make_shared<DefaultFFmpegConfigurationService>();
        });
    }
    ~FreshConfig()
    {
        Dependencies::update([this](Dependencies& d) { d.ffmpegConfigService = m_previous; });
    }

private:
    std::shared_ptr<FFmpegConfigurationService> m_previous;
};
