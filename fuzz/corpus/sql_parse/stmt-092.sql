SELECT --
 * FROM t