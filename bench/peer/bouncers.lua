-- 1,000 balls that move, bounce off the window's edges and are drawn, each a table.
local run = require("peer_run")
local random, draw = love.math.random, love.graphics.draw
local disc
local balls = {}

function love.load()
    disc = run.disc()
    for i = 1, 1000 do
        balls[i] = { x = random() * 800, y = random() * 600, vx = random() * 8 - 4, vy = random() * 8 - 4 }
    end
end

function love.update(dt)
    run.tick()
    for i = 1, #balls do
        local b = balls[i]
        b.x = b.x + b.vx
        if b.x < 0 or b.x > 800 then b.vx = -b.vx end
        b.y = b.y + b.vy
        if b.y < 0 or b.y > 600 then b.vy = -b.vy end
    end
end

function love.draw()
    for i = 1, #balls do
        local b = balls[i]
        draw(disc, b.x, b.y, 0, 1, 1, 16, 16)
    end
end
