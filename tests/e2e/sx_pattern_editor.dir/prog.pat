; counts down on the outputs, then waits for the trigger input
DEFAULT DELAY 2
SET 0x1F
REPEAT 3, SET p.0:0
SET P.2:1
TRIGGER ANALYZER ZEMBAL
WAIT
