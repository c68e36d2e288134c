#pragma once

#include "export/encoding/FFmpegAudioEncoder.h"
#include "media/FFmpegWrapper.h"
#include "media/FFprobeInspector.h"
#include "support/OwnTemporaryFolderTest.h"

#include <memory>

// An encoder test in a temporary folder of its own, with an encoder that
// cuts parts as short as half a second and hands no part over: a hand-over
// adds a cut wherever a busy machine's timing puts it, and these tests check
// the cuts the plan makes (the tests of hand-overs make their own encoders).
class SmallPartEncoderTest : public OwnTemporaryFolderTest {
protected:
    void SetUp() override
    {
        OwnTemporaryFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        m_encoder = std::make_shared<FFmpegAudioEncoder>(std::make_shared<FFmpegWrapper>(),
                                                         std::make_shared<FFprobeInspector>());
        m_encoder->setMinimumPartSeconds(0.5);
        m_encoder->setHandOverSeconds(0);
    }

    std::shared_ptr<FFmpegAudioEncoder> m_encoder;
};
