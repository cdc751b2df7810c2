// A game of one room holding one instance (id 100001) of one object whose
// draw event runs compiled code 0, the room and the window of one size,
// written into a fresh writer.
#pragma once

#include <string>

#include "gamedata/GameDataWriter.h"

namespace test_support {

inline void MakeOneDrawerGame(gamedata::GameDataWriter& w, const std::string& object, const std::string& roomName,
                              int width, int height)
{
    w.header.windowWidth = width;
    w.header.windowHeight = height;
    gamedata::Object drawer;
    drawer.name = object;
    drawer.events = {gamedata::Event{8, 0, 0}};
    w.objects = {drawer};
    gamedata::Room room;
    room.name = roomName;
    room.width = width;
    room.height = height;
    gamedata::RoomInstance instance;
    instance.object = 0;
    instance.id = 100001;
    room.instances = {instance};
    gamedata::Layer layer;
    layer.name = "Instances";
    layer.id = 1;
    layer.instances = {100001};
    room.layers = {layer};
    w.rooms = {room};
}

}  // namespace test_support
