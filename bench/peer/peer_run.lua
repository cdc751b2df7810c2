-- The frame loop and the clock every scene shares. The loop is the stock one
-- without its 1 ms sleep at the end of each frame, which would hold the peer
-- back where the other side runs flat out. The clock counts the frames in
-- love.update, names the renderer at the first, reads the timer when frames
-- 30 and 330 are drawn, prints "fps <frames a second>" and quits.
local frames, t0 = 0, 0

function love.run()
    if love.load then love.load(love.arg.parseGameArguments(arg), arg) end
    if love.timer then love.timer.step() end
    local dt = 0
    return function()
        if love.event then
            love.event.pump()
            for name, a, b, c, d, e, f in love.event.poll() do
                if name == "quit" then
                    if not love.quit or not love.quit() then return a or 0 end
                end
                love.handlers[name](a, b, c, d, e, f)
            end
        end
        if love.timer then dt = love.timer.step() end
        if love.update then love.update(dt) end
        if love.graphics and love.graphics.isActive() then
            love.graphics.origin()
            love.graphics.clear(love.graphics.getBackgroundColor())
            if love.draw then love.draw() end
            love.graphics.present()
        end
    end
end

local M = {}

-- Called first in love.update. The renderer queues frames and draws them on
-- its own threads while the script runs ahead, so that the timer is read when
-- a frame is shown, not when it is handed over: a screenshot is read back at
-- the end of frames 30 and 330, which waits for every frame before it to be
-- drawn, and the timer is read then.
function M.tick()
    frames = frames + 1
    if frames == 1 then
        print("renderer " .. select(4, love.graphics.getRendererInfo()))
    elseif frames == 30 then
        love.graphics.captureScreenshot(function() t0 = love.timer.getTime() end)
    elseif frames == 330 then
        love.graphics.captureScreenshot(function()
            print(string.format("fps %.2f", 300 / (love.timer.getTime() - t0)))
            io.stdout:flush()
            love.event.quit()
        end)
    end
end

-- The sprite both runners draw: an opaque amber disc on a clear 32 x 32 square.
function M.disc()
    love.graphics.setDefaultFilter("nearest", "nearest")
    local data = love.image.newImageData(32, 32)
    data:mapPixel(function(x, y)
        local dx, dy = x + 0.5 - 16, y + 0.5 - 16
        if math.sqrt(dx * dx + dy * dy) > 16 then return 0, 0, 0, 0 end
        return 1, 200 / 255, 64 / 255, 1
    end)
    return love.graphics.newImage(data)
end

return M
