// For the physics tests that draw: a real OpenGL window, the texture
// resources and a device the window's size, put back afterwards; the test is
// skipped where the host has no context.
#pragma once

#include <functional>

#include "support/gl_window.h"

namespace physics_test {

class PhysicsDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_window.Open()) GTEST_SKIP() << "no OpenGL context on this host";
        InitTextureResources();
        m_savedWidth = g_DeviceWidth;
        m_savedHeight = g_DeviceHeight;
        g_DeviceWidth = g_DeviceHeight = test_support::GLWindow::kWidth;
        m_opened = true;
    }

    void TearDown() override
    {
        if (!m_opened) return;
        g_DeviceWidth = m_savedWidth;
        g_DeviceHeight = m_savedHeight;
        FreeTextureResources();
        m_window.Close();
    }

    // The drawing on a window cleared to black, sent to OpenGL.
    void Draw(const std::function<void()>& draw)
    {
        m_window.Reset(0xFF000000);
        draw();
        Graphics::Flush();
    }

    test_support::GLWindow m_window;
    bool m_opened = false;

private:
    int m_savedWidth = 0, m_savedHeight = 0;
};

}  // namespace physics_test
