#include <QtGlobal>
#include <gtest/gtest.h>

namespace {

// The build's Tools folder (ffmpeg link and the project's own tools) for every
// test of this executable, also when the runner passed no environment.
class ToolsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
#ifdef TOLVANE_TOOLS_DIR
        if (qEnvironmentVariableIsEmpty("TOLVANE_TOOLS_DIR"))
            qputenv("TOLVANE_TOOLS_DIR", TOLVANE_TOOLS_DIR);
#endif
    }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new ToolsEnvironment);

} // namespace
