-- 10,000 draws of one 32 x 32 sprite at random places a frame.
local run = require("peer_run")
local random, draw = love.math.random, love.graphics.draw
local disc

function love.load() disc = run.disc() end

function love.update(dt) run.tick() end

function love.draw()
    for i = 1, 10000 do
        draw(disc, random(0, 799), random(0, 599), 0, 1, 1, 16, 16)
    end
end
