#pragma once

#include <functional>
#include <memory>
#include <mutex>

class FFmpegConfigurationService;

// The application-wide service container. One shared default container is
// built on first use and updated by start-up code; every access goes through
// its lock. Only the slots that exist so far are here.
class Dependencies {
public:
    // Where ffmpeg's path and version come from; the default container holds a
    // fresh DefaultFFmpegConfigurationService.
    std::shared_ptr<FFmpegConfigurationService> ffmpegConfigService;

    static Dependencies makeDefault();

    // A copy of the shared default container, taken under its lock.
    static Dependencies shared();
    // Changes the shared default container under its lock.
    static void update(const std::function<void(Dependencies&)>& change);
    // The shared container's ffmpeg configuration slot, read under its lock.
    static std::shared_ptr<FFmpegConfigurationService> sharedFFmpegConfigService();
};
