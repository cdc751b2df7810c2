// A view's square window that the delegate's panels show in, for the panels'
// pixel tests; skipped where the host has no OpenGL window.
#pragma once

#include <gtest/gtest.h>

#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTPanel.h"
#include "shell/view_window.h"

namespace shell_test {

class PanelWindowFixture : public ::testing::Test {
protected:
    explicit PanelWindowFixture(int side) : m_side(side) {}

    void SetUp() override
    {
        if (!OpenViewWindow(m_view, m_side, m_side) || gl.Begin == nullptr) GTEST_SKIP() << "no OpenGL window";
        m_delegate.window = m_view.getContext();
        m_delegate.glView = m_delegate.view = &m_view;
        macRunnerDelegate = &m_delegate;
    }
    void TearDown() override
    {
        macRunnerDelegate = nullptr;
        ZTPanel_SetScript({});
    }

    ZTGLView m_view;
    Mac_RunnerAppDelegate m_delegate;

private:
    int m_side;
};

}  // namespace shell_test
