SELECT 1e-5--x;
; y