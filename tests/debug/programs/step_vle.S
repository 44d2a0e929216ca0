# VLE code for the line steps and the code walker: a line table written
# with .loc (lines of several instructions), 32- and 16-bit calls, a
# conditional branch back to a line start, a branch over a line to a line
# start, and a leaf with two returns.
	.file 1 "step_vle.c"
	.section .text_vle,"axv"
start:
	.loc 1 10
	e_li 3,0
	e_li 4,0
	.loc 1 11
	e_bl leaf
	se_addi 3,1
	.loc 1 12
.Lagain:
	se_bl leaf
	se_addi 4,1
	.loc 1 13
	se_cmpi 4,3
	se_blt .Lagain
	.loc 1 14
	e_add16i 3,3,100
	e_cmpi cr0,3,0
	e_beq .Lskip
	.loc 1 15
	e_b .Ldone
	.loc 1 16
.Lskip:
	e_li 3,7
	.loc 1 17
.Ldone:
	se_mr 5,3
	.loc 1 18
	e_bl two_returns
	.loc 1 19
.Lend:
	e_b .Lend
	.loc 1 30
leaf:
	se_addi 3,2
	.loc 1 31
	se_blr
	.loc 1 40
two_returns:
	se_cmpi 5,0
	se_bne .Lnonzero
	.loc 1 41
	se_li 3,1
	se_blr
	.loc 1 42
.Lnonzero:
	se_li 3,2
	se_blr
