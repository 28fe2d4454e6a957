import moment from 'moment-jalaali'

export function toJalaliDateTime(date) {
  return moment(date).format('jYYYY/jMM/jDD HH:mm')
}
