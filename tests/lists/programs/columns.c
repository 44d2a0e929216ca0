/* Three statements on one line: with columns kept, each has a line record
   of its own whose column range covers its part of the line. */
int first, second, third;

void columns_main(void)
{
    first = 1; second = 2; third = 3;
}
