-- 2,000 filled 16 x 16 rectangles and 200 short texts at random places a frame.
local run = require("peer_run")
local random, rectangle, print_text = love.math.random, love.graphics.rectangle, love.graphics.print
local setColor = love.graphics.setColor

function love.update(dt) run.tick() end

function love.draw()
    setColor(1, 200 / 255, 64 / 255)
    for i = 1, 2000 do
        rectangle("fill", random(0, 799), random(0, 599), 16, 16)
    end
    setColor(1, 1, 1)
    for i = 1, 200 do
        print_text("Score 1234", random(0, 799), random(0, 599))
    end
end
