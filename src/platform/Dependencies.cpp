#include "platform/Dependencies.h"

#include "media/FFmpegConfigurationService.h"

namespace {

std::mutex& containerLock()
{
    static std::mutex lock;
    return lock;
}

Dependencies& container()
{
    static Dependencies* instance = new Dependencies(Dependencies::makeDefault());
    return *instance;
}

} // namespace

Dependencies Dependencies::makeDefault()
{
    Dependencies d;
    d.ffmpegConfigService = std::make_shared<DefaultFFmpegConfigurationService>();
    return d;
}

Dependencies Dependencies::shared()
{
    std::lock_guard guard(containerLock());
    return container();
}

void Dependencies::update(const std::function<void(Dependencies&)>& change)
{
    std::lock_guard guard(containerLock());
    change(container());
}

std::shared_ptr<FFmpegConfigurationService> Dependencies::sharedFFmpegConfigService()
{
    std::lock_guard guard(containerLock());
    return container().ffmpegConfigService;
}
