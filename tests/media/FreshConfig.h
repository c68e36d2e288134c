#pragma once

#include "media/FFmpegConfigurationService.h"

// Makes a new ffmpeg configuration service (empty cache) the current one for
// one test, so a fake Tools folder is looked up afresh.
class FreshConfig {
public:
    FreshConfig()
    {
        m_previous = FFmpegConfigurationService::current();
        FFmpegConfigurationService::setCurrent(std::make_shared<DefaultFFmpegConfigurationService>());
    }
    ~FreshConfig() { FFmpegConfigurationService::setCurrent(m_previous); }

private:
    std::shared_ptr<FFmpegConfigurationService> m_previous;
};
