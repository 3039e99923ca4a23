! Reference table of formatted and list-directed output records, as gfortran
! writes them. The C++ record writer must reproduce every record exactly.
! Not built by CI; regenerate by hand after adding cases:
!   gfortran -O0 -o /tmp/gen_format_table tests/record_io/gen_format_table.f90
!   /tmp/gen_format_table > tests/record_io/format_cases.txt
!
! Table layout: a case line "@ <format> | <item> | <item> ..." (format "*" is
! list-directed output) followed by one line "= [<record>]" per record
! written. Items: "i <n>" 4-byte integer, "k <n>" 8-byte integer,
! "r <x>" real(8), "c <re> <im>" complex(8), "l T|F" logical, "a "<text>"".
! Reals are given with 17 significant digits, which names the double exactly.
module gen_table
  use, intrinsic :: ieee_arithmetic
  implicit none
  integer, parameter :: dp = kind(1d0), i8 = selected_int_kind(18)
  integer, parameter :: su = 21
  character(len=4000) :: items_text
  integer :: ios

contains

  subroutine start()
    items_text = ''
    ios = 0
    open(su, status='scratch', form='formatted', action='readwrite')
  end subroutine

  function real_text(x) result(s)
    real(dp), intent(in) :: x
    character(len=:), allocatable :: s
    character(len=40) :: b
    write(b, '(es26.17e3)') x
    s = trim(adjustl(b))
  end function

  subroutine add_r(x)
    real(dp), intent(in) :: x
    items_text = trim(items_text)//' | r '//real_text(x)
  end subroutine

  subroutine add_c(z)
    complex(dp), intent(in) :: z
    items_text = trim(items_text)//' | c '//real_text(real(z))//' '//real_text(aimag(z))
  end subroutine

  subroutine add_i(n)
    integer, intent(in) :: n
    character(len=20) :: b
    write(b, '(i0)') n
    items_text = trim(items_text)//' | i '//trim(b)
  end subroutine

  subroutine add_k(n)
    integer(i8), intent(in) :: n
    character(len=30) :: b
    write(b, '(i0)') n
    items_text = trim(items_text)//' | k '//trim(b)
  end subroutine

  subroutine add_l(v)
    logical, intent(in) :: v
    if (v) then
      items_text = trim(items_text)//' | l T'
    else
      items_text = trim(items_text)//' | l F'
    end if
  end subroutine

  subroutine add_a(t)
    character(len=*), intent(in) :: t
    items_text = trim(items_text)//' | a "'//t//'"'
  end subroutine

  subroutine finish(fmt)
    character(len=*), intent(in) :: fmt
    character(len=2000) :: line
    integer :: n
    if (ios /= 0) then
      write(0, '(a)') 'rejected by gfortran: '//fmt//trim(items_text)
      close(su)
      return
    end if
    write(*, '(a)') '@ '//fmt//trim(items_text)
    rewind(su)
    do
      read(su, '(a)', advance='no', size=n, iostat=ios) line
      if (is_iostat_end(ios)) exit
      write(*, '(a)') '= ['//line(1:n)//']'
    end do
    close(su)
  end subroutine

  ! One item under one format.
  subroutine cr(fmt, x)
    character(len=*), intent(in) :: fmt
    real(dp), intent(in) :: x
    call start(); call add_r(x)
    if (fmt == '*') then
      write(su, *) x
    else
      write(su, fmt, iostat=ios) x
    end if
    call finish(fmt)
  end subroutine

  subroutine ci(fmt, n)
    character(len=*), intent(in) :: fmt
    integer, intent(in) :: n
    call start(); call add_i(n)
    if (fmt == '*') then
      write(su, *) n
    else
      write(su, fmt, iostat=ios) n
    end if
    call finish(fmt)
  end subroutine

  subroutine ck(fmt, n)
    character(len=*), intent(in) :: fmt
    integer(i8), intent(in) :: n
    call start(); call add_k(n)
    if (fmt == '*') then
      write(su, *) n
    else
      write(su, fmt, iostat=ios) n
    end if
    call finish(fmt)
  end subroutine

  subroutine cl(fmt, v)
    character(len=*), intent(in) :: fmt
    logical, intent(in) :: v
    call start(); call add_l(v)
    if (fmt == '*') then
      write(su, *) v
    else
      write(su, fmt, iostat=ios) v
    end if
    call finish(fmt)
  end subroutine

  subroutine ca(fmt, t)
    character(len=*), intent(in) :: fmt, t
    call start(); call add_a(t)
    if (fmt == '*') then
      write(su, *) t
    else
      write(su, fmt, iostat=ios) t
    end if
    call finish(fmt)
  end subroutine

  subroutine cc(fmt, z)
    character(len=*), intent(in) :: fmt
    complex(dp), intent(in) :: z
    call start(); call add_c(z)
    if (fmt == '*') then
      write(su, *) z
    else
      write(su, fmt, iostat=ios) z
    end if
    call finish(fmt)
  end subroutine

  ! Several items of one type under one format.
  subroutine crs(fmt, x)
    character(len=*), intent(in) :: fmt
    real(dp), intent(in) :: x(:)
    integer :: j
    call start()
    do j = 1, size(x)
      call add_r(x(j))
    end do
    if (fmt == '*') then
      write(su, *) x
    else
      write(su, fmt, iostat=ios) x
    end if
    call finish(fmt)
  end subroutine

  subroutine cis(fmt, n)
    character(len=*), intent(in) :: fmt
    integer, intent(in) :: n(:)
    integer :: j
    call start()
    do j = 1, size(n)
      call add_i(n(j))
    end do
    if (fmt == '*') then
      write(su, *) n
    else
      write(su, fmt, iostat=ios) n
    end if
    call finish(fmt)
  end subroutine

  ! A format with no items.
  subroutine cnone(fmt)
    character(len=*), intent(in) :: fmt
    call start()
    if (fmt == '*') then
      write(su, *)
    else
      write(su, fmt, iostat=ios)
    end if
    call finish(fmt)
  end subroutine

  ! The same real value under each format of a list.
  subroutine rset(fmts, x)
    character(len=*), intent(in) :: fmts(:)
    real(dp), intent(in) :: x(:)
    integer :: a, b
    do a = 1, size(fmts)
      do b = 1, size(x)
        call cr(trim(fmts(a)), x(b))
      end do
    end do
  end subroutine

  subroutine iset(fmts, n)
    character(len=*), intent(in) :: fmts(:)
    integer, intent(in) :: n(:)
    integer :: a, b
    do a = 1, size(fmts)
      do b = 1, size(n)
        call ci(trim(fmts(a)), n(b))
      end do
    end do
  end subroutine

end module gen_table

program gen_format_table
  use gen_table
  implicit none
  real(dp) :: nan, pinf, ninf, zero, mzero, one_below, third
  complex(dp) :: z
  character(len=20) :: f20(40)
  integer :: nf

  nan = ieee_value(nan, ieee_quiet_nan)
  pinf = ieee_value(pinf, ieee_positive_inf)
  ninf = ieee_value(ninf, ieee_negative_inf)
  zero = 0
  mzero = -zero
  one_below = nearest(1.0_dp, -1.0_dp)
  third = 1.0_dp / 3.0_dp

  ! ---- integers ----
  call iset([character(12) :: '(i5)'], [0, 7, 42, -42, 99999, 100000, -9999, -10000])
  call iset([character(12) :: '(i1)'], [0, 9, -1, 10])
  call iset([character(12) :: '(i0)'], [0, -5, 123, 2147483647, -2147483647 - 1])
  call iset([character(12) :: '(i5.3)'], [7, -7, 0, 12345, -1234])
  call iset([character(12) :: '(i5.0)', '(i0.0)', '(i3.3)'], [0, 1, -5])
  call iset([character(12) :: '(i12)'], [2147483647, -2147483647 - 1])
  call iset([character(12) :: '(o8)', '(z8)', '(o0)', '(z0)', '(z4)', '(o12.11)', '(z8.8)'], &
            [0, 8, 255, 65535, -1, 2147483647])
  call iset([character(12) :: '(g8.2)', '(g0)', '(g3.1)'], [0, 42, -42, 12345])
  call ck('(i20)', 123456789012_i8)
  call ck('(i0)', -huge(1_i8) - 1)
  call ck('(i19)', -huge(1_i8) - 1)
  call ck('(i0)', huge(1_i8))
  call ck('(z16)', -1_i8)
  call ck('(z0)', 4294967296_i8)
  call ck('(o0)', -1_i8)
  call ck('(i10.10)', 42_i8)
  call ck('(g0)', -123456789012_i8)

  ! ---- F ----
  call rset([character(12) :: '(f5.2)'], [0.125_dp, 0.375_dp, -0.125_dp, 1.005_dp, 2.675_dp, &
            0.005_dp, 0.995_dp, 99.995_dp, 99.994_dp, 100.0_dp, -9.99_dp, -10.0_dp])
  call rset([character(12) :: '(f3.0)'], [2.5_dp, 3.5_dp, 0.5_dp, -0.5_dp, 0.49_dp, 99.5_dp, 999.4_dp, -99.4_dp])
  call rset([character(12) :: '(f2.0)'], [0.5_dp, 1.5_dp, 0.4_dp, 9.4_dp, 9.5_dp, -0.4_dp])
  call rset([character(12) :: '(f6.3)'], [zero, mzero, -0.0001_dp, 0.0005_dp, -0.0005_dp, 0.0015_dp])
  call rset([character(12) :: '(f4.2)', '(f3.2)'], [0.5_dp, -0.5_dp, 0.999_dp, 0.9999_dp, 9.999_dp, zero])
  call rset([character(12) :: '(f10.4)'], [acos(-1.0_dp), -acos(-1.0_dp), 1d5, 1d-5, 123456.78_dp, -12345.678_dp])
  call rset([character(12) :: '(f10.3)'], [1d10, 1d6, 999999.9995_dp, huge(1.0_dp), tiny(1.0_dp), 5d-324])
  call rset([character(12) :: '(f20.10)', '(f40.2)'], [1d-20, 1d30, -1d-11, 2.0_dp**60])
  call rset([character(12) :: '(f0.3)', '(f0.0)', '(f0.1)'], &
            [zero, mzero, 0.5_dp, -0.5_dp, 0.4_dp, 1.5_dp, 2.5_dp, 123.4567_dp, -0.0004_dp, 1d20])
  call rset([character(12) :: '(f0.17)', '(f25.17)'], [0.1_dp, third, 1.0_dp])
  call rset([character(12) :: '(f8.3)'], [one_below, 0.9995_dp, 1234.5678_dp, 9999.9996_dp])
  call rset([character(12) :: '(f1.0)', '(f2.1)'], [zero, 0.3_dp, 1.0_dp])

  ! ---- E, ES, EN, D ----
  call rset([character(12) :: '(e10.3)', '(e9.3)', '(e8.3)', '(e7.3)'], [1.0_dp, -1.0_dp, zero, mzero, 0.1_dp])
  call rset([character(12) :: '(e10.3)'], [12345.678_dp, 9999.6_dp, 0.99996_dp, 1d-100, 1d100, 1d-99, &
            1d99, 9.9996d99, 1d300, 1d-300, 5d-324, huge(1.0_dp), tiny(1.0_dp), 1d-10, 1d-9])
  call rset([character(12) :: '(e12.4e3)', '(e12.4e1)', '(e10.3e1)', '(e14.4e4)', '(e10.3e2)'], &
            [1d5, 1d-5, 1d300, 1d10, 1d-9, 1.0_dp, zero, -1d-300])
  call rset([character(12) :: '(e0.3)', '(e0.17)', '(e0.3e2)', '(e0.5e3)', '(e0.3e1)', '(es0.3e1)', &
            '(en0.3e1)', '(es0.2e2)'], &
            [1d20, -1d-20, zero, 1.0_dp, 0.1_dp, 1d100, 1d-5, 123.456_dp])
  call rset([character(12) :: '(e12.5)', '(e25.17)', '(e11.4)', '(e4.1)', '(e6.1)'], &
            [acos(-1.0_dp), -1d-250, 0.5_dp])
  call rset([character(12) :: '(es10.3)', '(es9.3)', '(es8.3)'], [1.0_dp, -1.0_dp, zero, mzero, 0.1_dp, &
            9.9995_dp, 9.9994_dp, 999.95_dp, 1d100, 1d-100, 1d99, 1d-99, 5d-324, huge(1.0_dp)])
  call rset([character(12) :: '(es15.7)', '(es12.4)', '(es12.5)', '(es20.12)', '(es10.2)', '(es25.16)'], &
            [acos(-1.0_dp), -1d-300, 6.02214076d23, 1.602176634d-19, 0.5_dp, 12345.6789_dp])
  call rset([character(12) :: '(es9.2e1)', '(es11.3e3)', '(es10.0)', '(es0.3)', '(es0.16)', '(es5.0)'], &
            [1d5, 1d-5, 1d10, 123.456_dp, zero, -7.5_dp])
  call rset([character(12) :: '(en12.3)', '(en10.2)', '(en9.2)', '(en0.3)'], &
            [1.0_dp, 12.5_dp, 999.95_dp, 999.94_dp, 0.001_dp, 1d-5, zero, mzero, -0.5_dp, 123456.0_dp, &
             1d100, 1d-100, 9.9996d99, 1d300, 1000.0_dp, 0.0999996_dp, 99999.0_dp])
  call rset([character(12) :: '(en12.3e3)', '(en10.0)', '(en14.5)'], [1.0_dp, 12345.0_dp, 0.012_dp, 5d-324])
  call rset([character(12) :: '(d10.3)', '(d20.12)', '(d12.4)', '(d9.3)', '(d0.3)'], &
            [1.0_dp, acos(-1.0_dp), 1d-200, -1d200, zero, 1d5])

  ! ---- scale factor ----
  call rset([character(12) :: '(1pe12.4)', '(2pe12.4)', '(-1pe12.4)', '(3pe12.4)', '(5pe12.4)', &
            '(-3pe12.4)', '(1pe10.3)', '(1pe9.3)', '(1pd12.4)'], [acos(-1.0_dp), -1d-5, zero, 9.99995_dp, 1d100])
  call rset([character(12) :: '(1pf10.3)', '(-2pf10.4)', '(3pf10.2)', '(-1pf5.1)'], &
            [acos(-1.0_dp), -2.5_dp, zero, 0.045_dp, 12345.0_dp])
  call rset([character(12) :: '(1pg12.4)', '(2pg12.4)', '(-1pg12.4)', '(1pg0)', '(1pg0.4)'], &
            [acos(-1.0_dp), 1d5, 0.05_dp, zero, 1d-3])
  call rset([character(12) :: '(1pes12.4)', '(2pen12.4)'], [acos(-1.0_dp), 1234.5_dp])
  ! Rounding left of the units place decides on the exact value, not on a
  ! value already rounded to the units.
  call rset([character(12) :: '(-1pf8.0)', '(-3pf8.0)', '(-2pf8.1)'], &
            [-25.48_dp, 5.2109375_dp, 25.0_dp, 35.0_dp, 1500.0_dp, 2500.0_dp, 500.01_dp])
  call rset([character(20) :: '(1p,e12.4,0p,e12.4)', '(1pe12.4,f8.3)', '(2p,2f8.2)', '(f8.2,2p,f8.2)'], &
            [1.5_dp, 2.5_dp])
  call crs('(1pe12.4,f8.3)', [1.5_dp, 2.5_dp, 3.5_dp, 4.5_dp])
  call crs('(-2p,3e11.3)', [1.5_dp, 2.5_dp, 3.5_dp, 4.5_dp])

  ! ---- G ----
  nf = 0
  nf = nf + 1; f20(nf) = '(g12.4)'
  nf = nf + 1; f20(nf) = '(g10.3e2)'
  nf = nf + 1; f20(nf) = '(g0)'
  nf = nf + 1; f20(nf) = '(g0.3)'
  nf = nf + 1; f20(nf) = '(g0.10)'
  nf = nf + 1; f20(nf) = '(g20.13)'
  nf = nf + 1; f20(nf) = '(g15.7)'
  nf = nf + 1; f20(nf) = '(g25.17)'
  nf = nf + 1; f20(nf) = '(g8.3)'
  nf = nf + 1; f20(nf) = '(g11.4e1)'
  call rset(f20(1:nf), [zero, mzero, 0.1_dp, 0.09999_dp, 0.099995_dp, 0.0999949_dp, one_below, &
            0.99995_dp, 0.99994_dp, 1.0_dp, 9999.4_dp, 9999.5_dp, 1d4, 12345.6_dp, 1d-5, 1d100, -123.456_dp, &
            5.0_dp, 999.5_dp, 999.4999_dp, 1d16, 1d17, 1d-300, huge(1.0_dp), 5d-324, 0.5_dp, -1d-2, &
            9.99999999999999d15, 99.95_dp, 1d9, 1d10, 1d-1 - 1d-18])
  call rset([character(12) :: '(g12.1)', '(g6.1)', '(g5.1)', '(g9.2)', '(g0.1)'], &
            [0.95_dp, 0.96_dp, 9.4_dp, 9.6_dp, 0.049_dp, zero, 95.0_dp, 0.1_dp])

  ! The zero before the point is left out once the text would pass 25 columns.
  call rset([character(12) :: '(g0.23)', '(g0.24)', '(g0.19)', '(g0.20)', '(e0.30)'], &
            [0.65_dp, -0.0625_dp, zero, 1.5d-5, -1.5d-300])

  call rset([character(12) :: '(g10.2)', '(g10.3)', '(g0.2)', '(g13.6)'], &
            [0.995_dp, 0.9949999_dp, 9.95_dp, 9.949999_dp, 99.5_dp, 0.0995_dp, 0.09949999_dp, 0.99_dp, &
             0.9995_dp, 999.95_dp, 0.999995_dp, 99999.95_dp, 999999.5_dp, 0.0999995_dp])

  ! ---- NaN and infinities ----
  call rset([character(12) :: '(f10.3)', '(e12.4)', '(es10.3)', '(g12.4)', '(en10.2)', '(d10.3)', &
            '(f1.0)', '(f2.0)', '(f3.0)', '(f4.1)', '(f5.1)', '(f8.2)', '(f9.2)', '(f10.2)', &
            '(g0)', '(f0.3)', '(e0.3)', '(g0.5)', '(es0.3)'], [nan, pinf, ninf])

  ! ---- L, A ----
  call cl('(l1)', .true.)
  call cl('(l1)', .false.)
  call cl('(l5)', .true.)
  call cl('(l2)', .false.)
  call cl('(l0)', .true.)
  call cl('(g5.1)', .true.)
  call cl('(g0)', .false.)
  call ca('(a)', 'abc')
  call ca('(a)', 'a b  ')
  call ca('(a)', '')
  call ca('(a5)', 'abc')
  call ca('(a2)', 'abc')
  call ca('(a3)', 'abc')
  call ca('(a1)', '')
  call ca('(g0)', 'xyz ')
  call ca('(g6.1)', 'xyz')
  call ca('(a10)', 'longer text here')

  ! ---- whole formats ----
  call start(); call add_r(1.5_dp); call add_i(3); call add_i(-4)
  write(su, '(1x,g20.13,2(1x,i8))') 1.5_dp, 3, -4
  call finish('(1x,g20.13,2(1x,i8))')
  call start(); call add_r(1.5_dp); call add_i(3); call add_i(-4); call add_i(5); call add_i(6)
  call add_i(7)
  write(su, '(1x,g20.13,2(1x,i8))') 1.5_dp, 3, -4, 5, 6, 7
  call finish('(1x,g20.13,2(1x,i8))')
  call start(); call add_a('x ='); call add_r(acos(-1.0_dp)); call add_a('y ='); call add_r(-2.0_dp)
  write(su, '(a, es15.7)') 'x =', acos(-1.0_dp), 'y =', -2.0_dp
  call finish('(a, es15.7)')
  call start(); call add_a('betax ='); call add_r(12.5_dp); call add_a('alphax ='); call add_r(-0.25_dp)
  write(su, '(4(a15, es12.5))') 'betax =', 12.5_dp, 'alphax =', -0.25_dp
  call finish('(4(a15, es12.5))')
  call start(); call add_a(' chrom_x = '); call add_r(-1.25_dp); call add_a('chrom_y = '); call add_r(3.5d-3)
  write(su, '(2(1x, a, es12.4))') ' chrom_x = ', -1.25_dp, 'chrom_y = ', 3.5d-3
  call finish('(2(1x, a, es12.4))')
  call start(); call add_a('close unit ='); call add_i(31)
  write(su, '(a, i10)') 'close unit =', 31
  call finish('(a, i10)')
  call start(); call add_a('abc'); call add_i(1); call add_i(2); call add_i(3); call add_i(4); call add_i(5)
  write(su, '(a,2(i3))') 'abc', 1, 2, 3, 4, 5
  call finish('(a,2(i3))')
  call start(); call add_i(1); call add_i(2); call add_i(3); call add_i(4); call add_i(5); call add_i(6)
  call add_i(7)
  write(su, '(i1,(i2,(i3)))') 1, 2, 3, 4, 5, 6, 7
  call finish('(i1,(i2,(i3)))')
  call start(); call add_l(.true.); call add_a('ok'); call add_i(12)
  write(su, '(l2,1x,a,t10,i4)') .true., 'ok', 12
  call finish('(l2,1x,a,t10,i4)')
  call start(); call add_a('abcdef'); call add_a('XY')
  write(su, '(a,tl4,a)') 'abcdef', 'XY'
  call finish('(a,tl4,a)')
  call start(); call add_a('abcdef'); call add_a('XY')
  write(su, '(a,t2,a)') 'abcdef', 'XY'
  call finish('(a,t2,a)')
  call start(); call add_a('ab'); call add_a('XY')
  write(su, '(a,tr3,a,t10,1x)') 'ab', 'XY'
  call finish('(a,tr3,a,t10,1x)')
  call start(); call add_c((1.5_dp, -2.25_dp))
  write(su, '(2f8.3)') (1.5_dp, -2.25_dp)
  call finish('(2f8.3)')
  call start(); call add_c((1.5_dp, -2.25_dp)); call add_i(7)
  write(su, '("(",es10.3,",",es10.3,")",i3)') (1.5_dp, -2.25_dp), 7
  call finish('("(",es10.3,",",es10.3,")",i3)')
  call start(); call add_c((1.5_dp, -2.25_dp)); call add_c((0.5_dp, 4.0_dp))
  write(su, '(3f6.2)') (1.5_dp, -2.25_dp), (0.5_dp, 4.0_dp)
  call finish('(3f6.2)')

  call cis('(3(1x,i3))', [1, 2, 3, 4, 5, 6, 7])
  call cis('(i3,i4)', [1, 2, 3, 4, 5])
  call cis('(i3,/,i3)', [1, 2])
  call cis('(i3/i3)', [1, 2, 3])
  call cis('(i3//i3)', [1, 2])
  call cis('(2(i2,2(1x,i1)))', [1, 2, 3, 4, 5, 6, 7, 8])
  call cis('(2(i2,1x),"|")', [1, 2, 3])
  call cis('(i2,3x)', [5])
  call cis('(i2,3x)', [5, 6])
  call cis('(3x,i2)', [5])
  call cis('("x=",i3,:," y=",i3)', [1])
  call cis('("x=",i3,:," y=",i3)', [1, 2])
  call cis('("x=",i3," y=",i3)', [1])
  call cis("('it''s',i2)", [1])
  call cis('("say ""hi""",i2)', [1])
  call cis('(i2,:,"/",/)', [1, 2])
  call cis('(2i3,2/,i3)', [1, 2, 3])
  call cis('(1x,3i4:",")', [1, 2, 3, 4, 5, 6, 7])
  call cis('(1x,i4,",")', [1, 2, 3])
  call cis('("[",2(i1,"-"),"]")', [1, 2, 3, 4, 5])
  call cis('(2(1x,2(i1,"a")))', [1, 2, 3, 4, 5])
  call cis('(I3,1X,I3)', [-12, 345])
  call cis('( i3 , 2 x , i3 )', [1, 2])
  call crs('(3f6.2)', [1.0_dp, 2.0_dp, 3.0_dp, 4.0_dp, 5.0_dp])
  call crs('(f6.2,2(1x,es9.2))', [1.0_dp, 2.0_dp, 3.0_dp, 4.0_dp, 5.0_dp, 6.0_dp])
  call crs('(f8.5)', [0.1_dp, 0.2_dp])
  call crs('(6es12.4)', [1.0_dp, 2.0_dp, 3.0_dp, 4.0_dp, 5.0_dp, 6.0_dp, 7.0_dp, 8.0_dp])
  call cnone('("val:",i3)')
  call cnone('(a)')
  call cnone('(/)')
  call cnone('(3x)')
  call cnone("('abc',2x,'def')")
  call cnone('(2("ab"))')

  ! ---- list-directed output ----
  call cis('*', [0, 1, -1, 2147483647, -2147483647 - 1])
  call cis('*', [12])
  call ck('*', 123456789012_i8)
  call ck('*', -huge(1_i8) - 1)
  call ck('*', 0_i8)
  call crs('*', [zero, mzero, 1.0_dp, -1.0_dp, 0.1_dp, third, 2 * third, 1d-300, 1d300])
  call crs('*', [1d16, 1d15, 9999999999999998.0_dp, 0.099999999999999992_dp, 0.09_dp, 123456789012.0_dp, &
            5d-324, huge(1.0_dp), tiny(1.0_dp)])
  call crs('*', [1d-5, 1.5_dp, 100.0_dp, -2.5d-10, 6.02214076d23, one_below, 1d17, 1d-100, 1d100])
  call crs('*', [nan, pinf, ninf])
  call cr('*', -acos(-1.0_dp))
  call cl('*', .true.)
  call cl('*', .false.)
  call ca('*', 'abc')
  call ca('*', 'a b  ')
  call ca('*', '')
  call cc('*', (1.0_dp, 2.0_dp))
  call cc('*', cmplx(zero, mzero, dp))
  call cc('*', (-1.5_dp, 1d-300))
  call cc('*', (1d300, -0.5_dp))
  call cc('*', cmplx(0.1_dp, third, dp))
  call cc('*', (1d-5, 1d20))
  call cc('*', (1d16, 1d17))
  call cc('*', cmplx(nan, pinf, dp))
  call cnone('*')

  call start(); call add_a('abc'); call add_i(1); call add_a('x'); call add_r(2.0_dp)
  write(su, *) 'abc', 1, 'x', 2.0_dp
  call finish('*')
  z = (1.0_dp, -1.0_dp)
  call start(); call add_a('a'); call add_a('b'); call add_l(.false.); call add_i(3); call add_c(z)
  write(su, *) 'a', 'b', .false., 3, z
  call finish('*')
  call start(); call add_a(' s_rel: '); call add_r(-1.25d-3)
  write(su, *) ' s_rel: ', -1.25d-3
  call finish('*')
  call start(); call add_i(1); call add_i(2); call add_a('t'); call add_l(.true.); call add_l(.false.)
  call add_r(0.5_dp); call add_a('u')
  write(su, *) 1, 2, 't', .true., .false., 0.5_dp, 'u'
  call finish('*')
  call start(); call add_a('writing~'); call add_i(100); call add_a('turn')
  write(su, *) 'writing~', 100, 'turn'
  call finish('*')
  call start(); call add_r(1.0_dp); call add_a('x'); call add_a('y'); call add_k(5_i8); call add_i(-5)
  write(su, *) 1.0_dp, 'x', 'y', 5_i8, -5
  call finish('*')
end program gen_format_table
