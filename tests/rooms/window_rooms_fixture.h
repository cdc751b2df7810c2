// Games of the rooms fixture drawn into the tests' offscreen window, read back
// pixel by pixel. A host without an OpenGL context skips these tests.
#pragma once

#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "rooms/rooms_fixture.h"
#include "support/gl_window.h"

namespace rooms_test {

class WindowRoomsTest : public RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        if (!m_window.Open()) GTEST_SKIP() << "no OpenGL context on this host";
        m_open = true;
        InitTextureResources();
        m_window.Reset(0xFF000000);
    }

    void TearDown() override
    {
        RoomsTest::TearDown();
        EndOwnState();
        // The game's global object, its object container and the instance
        // prototype went with every other object: the next game makes its own.
        g_pGlobal = g_pScopeHead = nullptr;
        g_pInstancePrototype = nullptr;
        if (m_open) {
            GR_Surface_FreeAll();
            FreeTextureResources();
            m_window.Close();
        }
    }

    // What a test program's games leave beyond the rooms fixture's, undone
    // after the game and before the window closes.
    virtual void EndOwnState() {}

    test_support::GLWindow m_window;
    bool m_open = false;
};

}  // namespace rooms_test
