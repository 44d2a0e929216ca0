; program window
